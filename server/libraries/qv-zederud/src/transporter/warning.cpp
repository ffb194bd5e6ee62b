/*
 * Writes warnings and errors for the user to standard error; warn also records the same line in
 * the log.
 */
#include "transporter/warning.h"

#include <cstdio>

#include <fmt/format.h>

#include "qv_common/log/log.h"
#include "qv_common/text.h"

namespace qv_zederud::transporter {

void print_error(std::string_view prefix, const std::string& message) {
  std::fflush(stdout);
  const std::string line = fmt::format("{}{}\n", prefix, qv_common::text::printable(message));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void warn(std::string_view log_target, const std::string& line) {
  print_error("qv_ruzezivadev2 warning: ", line);
  // Only the standard error copy goes through printable; the log gets the line as given.
  qv_common::log::warn(log_target, "transporter: {}", line);
}

}  // namespace qv_zederud::transporter
