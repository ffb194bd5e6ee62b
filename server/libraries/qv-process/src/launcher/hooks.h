#pragma once

namespace qv_process::launcher::hooks {

// Installs the launcher's fatal-error hook: it reports the fatal error as an
// error event, then passes it to the hook installed before (which prints it on
// standard error). Escaped exceptions take the same road.
void panic();

}  // namespace qv_process::launcher::hooks
