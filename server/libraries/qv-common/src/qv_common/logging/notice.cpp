/*
 * Writes set-up notices to standard error, gated by a process-wide switch that can be filled only
 * once.
 */
#include "qv_common/logging/notice.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "qv_common/files.h"
#include "qv_common/text.h"

namespace qv_common::logging {
namespace {

constexpr int kEmpty = -1;
std::atomic<int> notice_switch{kEmpty};

}  // namespace

void fill_notice_switch(bool on) {
  int expected = kEmpty;
  notice_switch.compare_exchange_strong(expected, on ? 1 : 0);
}

void bootstrap_notice(std::string_view message) {
  // Only a switch filled with false silences notices; an unfilled switch (kEmpty) still lets them
  // through.
  if (notice_switch.load() == 0) return;
  std::string line;
  line.reserve(message.size() + 11);
  line += "[logging] ";
  text::append_printable(line, message);
  line += '\n';
  flockfile(stderr);
  // Flushes buffered stderr output first, so earlier text appears before the notice, which
  // bypasses the stdio buffer.
  std::fflush(stderr);
  (void)files::write_fully(STDERR_FILENO, line);
  funlockfile(stderr);
}

}  // namespace qv_common::logging
