#include "qv_common/logging/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/logging/notice.h"

namespace qv_common::logging {

Result<void, std::string> StdoutWriter::write(std::string_view line) {
  flockfile(stdout);
  std::fflush(stdout);
  const int error = files::write_fully(STDOUT_FILENO, line);
  funlockfile(stdout);
  if (error) return files::os_error_text(error);
  return {};
}

std::shared_ptr<log::Writer> stdout_writer() {
  static const auto writer = std::make_shared<StdoutWriter>();
  return writer;
}

FileWriter::~FileWriter() { ::close(fd_); }

Result<void, std::string> FileWriter::write(std::string_view line) {
  if (const int error = files::write_fully(fd_, line)) return files::os_error_text(error);
  return {};
}

std::shared_ptr<log::Writer> make_file_writer(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      bootstrap_notice(fmt::format("Failed to create log directory '{}': {}. Defaulting to stdout.", folder.string(),
                                   files::os_error_text(ec.value())));
      return stdout_writer();
    }
  }
  // A symbolic link planted where the log file goes would send the lines to
  // another file: the final component is never followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    bootstrap_notice(fmt::format("Unable to open log file '{}': {}. Defaulting to stdout.", path.string(),
                                 files::os_error_text(errno)));
    return stdout_writer();
  }
  return std::make_shared<FileWriter>(fd);
}

bool ProgressDisplay::hidden_for(bool stderr_is_terminal, const char* term) {
  return !stderr_is_terminal || term == nullptr || std::strcmp(term, "dumb") == 0;
}

ProgressDisplay::ProgressDisplay() : hidden_(hidden_for(::isatty(STDERR_FILENO) == 1, std::getenv("TERM"))) {}

Result<void, std::string> ProgressDisplay::write_line(std::string_view line) {
  // No operation of this program adds progress bars, so there is nothing to
  // clear before the line or to redraw after it.
  std::lock_guard lock(mutex_);
  if (const int error = files::write_fully(STDERR_FILENO, line)) return files::os_error_text(error);
  return {};
}

}  // namespace qv_common::logging
