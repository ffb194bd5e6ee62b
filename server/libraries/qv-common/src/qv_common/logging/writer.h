#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "qv_common/log/fmt.h"

// Where log lines go: standard output, an appended log file, or standard error
// past the progress display.
namespace qv_common::logging {

// Each line is one write to the process's standard output, under the stdio lock
// of stdout (flushed first, so lines keep their place among printed text).
class StdoutWriter final : public log::Writer {
 public:
  Result<void, std::string> write(std::string_view line) override;
};

std::shared_ptr<log::Writer> stdout_writer();

// A log file opened once for appending; each line is one append.
class FileWriter final : public log::Writer {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  Result<void, std::string> write(std::string_view line) override;

 private:
  int fd_;
};

// The log file at `path`: its folder is created when missing, the file is
// created (0666 before the umask) or appended to, never truncated: a regular
// file only, never through a symbolic link. When the folder or the file cannot
// be had (a FIFO or a device is refused unopened), a notice says so and the
// result writes to standard output.
std::shared_ptr<log::Writer> make_file_writer(const std::filesystem::path& path);

// The shared progress display of the spinner formats. It draws on standard
// error, at most 20 times a second, and stays hidden unless standard error is a
// terminal and TERM names one other than "dumb". Log lines written through it
// go to standard error with the progress bars set aside.
class ProgressDisplay {
 public:
  ProgressDisplay();
  bool hidden() const { return hidden_; }
  Result<void, std::string> write_line(std::string_view line);

  static bool hidden_for(bool stderr_is_terminal, const char* term);

 private:
  std::mutex mutex_;
  bool hidden_;
};

class ProgressWriter final : public log::Writer {
 public:
  explicit ProgressWriter(std::shared_ptr<ProgressDisplay> display) : display_(std::move(display)) {}
  Result<void, std::string> write(std::string_view line) override { return display_->write_line(line); }

 private:
  std::shared_ptr<ProgressDisplay> display_;
};

}  // namespace qv_common::logging
