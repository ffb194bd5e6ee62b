#pragma once
#include <string>
#include <string_view>

// Warnings for the user of a run.
namespace qv_zederud::transporter {

// `message` on a line of standard error after `prefix`, control characters
// escaped; standard output is flushed first, so that the two keep their order.
void print_error(std::string_view prefix, const std::string& message);

// `line` on standard error, after "qv_ruzezivadev2 warning: ", and as a
// warning event of `log_target` in the log.
void warn(std::string_view log_target, const std::string& line);

}  // namespace qv_zederud::transporter
