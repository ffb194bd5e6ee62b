#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv_common::env {

// Failures of locating the executing program and of file-system operations.
class EnvironmentError {
 public:
  enum class Kind {
    ExecutablePath,         // the path of the executing program, with the cause
    ExecutableDir,          // its folder, with the cause
    ExecutableDirUnknown,   // its folder cannot be identified
    ExecutableFile,         // its file name, with the cause
    ExecutableFileUnknown,  // its file name cannot be identified
    FileSystem,             // a file-system operation, with the cause
  };

  EnvironmentError(Kind kind, std::string cause = {}) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind() const { return kind_; }
  const std::string& cause() const { return cause_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string cause_;
};

// The process working folder; failing to read it is a fatal error.
std::filesystem::path get_current_dir();

// HOME when set (any value, also empty), else the home folder of the password
// database entry of the real user; none is a fatal error.
std::filesystem::path get_home_dir();

// The value of an environment variable when it is set and valid UTF-8 text.
std::optional<std::string> var(const std::string& name);

// The value of an environment variable when it is set, with bytes that are not
// UTF-8 replaced by U+FFFD.
std::optional<std::string> var_lossy(const std::string& name);

}  // namespace qv_common::env
