#include "qv_common/logging/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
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

namespace {

// Opens the log file at `path` for appending, creating it when missing: a
// regular file only, a symbolic link never followed, and the open never waits.
// Else why not, for the notice.
Result<files::UniqueFd, std::string> open_log_file(const std::filesystem::path& path) {
  const auto not_regular = [](mode_t mode) { return fmt::format("not a regular file but {}", files::file_type(mode)); };
  // A FIFO would hold the run until a reader came and a device would take the
  // lines: either is refused before it is opened (opening some devices acts on
  // them), and again on the open descriptor should the file have been swapped.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))
    return not_regular(st.st_mode);
  // A symbolic link planted where the log file goes would send the lines to
  // another file: the final component is never followed.
  files::UniqueFd fd(files::retry_interrupted(
      [&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666); }));
  if (fd.get() < 0) return files::os_error_text(errno);
  if (::fstat(fd.get(), &st) != 0) return files::os_error_text(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  // Writes to a regular file never wait; the flag only guarded the open.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return files::os_error_text(errno);
  return fd;
}

}  // namespace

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
  auto fd = open_log_file(path);
  if (!fd.ok()) {
    bootstrap_notice(fmt::format("Unable to open log file '{}': {}. Defaulting to stdout.", path.string(), fd.error()));
    return stdout_writer();
  }
  return std::make_shared<FileWriter>(fd->release());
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
