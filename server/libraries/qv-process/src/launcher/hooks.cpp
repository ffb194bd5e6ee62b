/*
 * Puts a logging step in front of whatever fatal hook was installed before, and sends escaped
 * exceptions through the same hook.
 */
#include "launcher/hooks.h"

#include "qv_common/fatal.h"
#include "qv_common/log/log.h"

namespace qv_process::launcher::hooks {

void panic() {
  using namespace qv_common;
  auto previous = fatal::take_hook();
  fatal::set_hook([previous](const fatal::FatalInfo& info) {
    log::emit(log::Level::Error, "qv_process::launcher::hooks", "A fatal error occurred",
              {{"message", info.message}, {"location", info.location}});
    // The event is emitted first, then handed on; with no earlier hook only the event is emitted.
    if (previous) previous(info);
  });
  fatal::install_terminate_handler();
}

}  // namespace qv_process::launcher::hooks
