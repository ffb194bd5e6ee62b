#pragma once
#include <string>
#include <string_view>

// Warnings for the user of a run.
namespace qv_zederud::transporter {

// `line` on standard error, after "qv_ruzezivadev2 warning: " (control
// characters escaped), and as a warning event of `log_target` in the log.
void warn(std::string_view log_target, const std::string& line);

}  // namespace qv_zederud::transporter
