#include "transporter/warning.h"

#include <cstdio>

#include <fmt/format.h>

#include "qv_common/log/log.h"
#include "qv_common/text.h"

namespace qv_zederud::transporter {

void warn(std::string_view log_target, const std::string& line) {
  std::fflush(stdout);
  const std::string text = fmt::format("qv_ruzezivadev2 warning: {}\n", qv_common::text::printable(line));
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  qv_common::log::warn(log_target, "transporter: {}", line);
}

}  // namespace qv_zederud::transporter
