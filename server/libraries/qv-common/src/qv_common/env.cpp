/*
 * Reads facts of the process environment (the working folder, the home folder and variables) and
 * renders EnvironmentError messages. A working or home folder that cannot be found ends the
 * process through fatal::fatal instead of being returned; var and var_lossy differ only in how
 * they treat a value that is not UTF-8.
 */
#include "qv_common/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "qv_common/fatal.h"
#include "qv_common/files.h"
#include "qv_common/text.h"

namespace qv_common::env {

std::string EnvironmentError::message() const {
  switch (kind_) {
    case Kind::ExecutablePath: return fmt::format("Path of the executing program cannot be determined: {}", cause_);
    case Kind::ExecutableDir: return fmt::format("Directory of the executing program cannot be determined: {}", cause_);
    case Kind::ExecutableDirUnknown: return "Directory of the executing program cannot be identified";
    case Kind::ExecutableFile: return fmt::format("File of the executing program cannot be determined: {}", cause_);
    case Kind::ExecutableFileUnknown: return "File of the executing program cannot be identified";
    case Kind::FileSystem: return fmt::format("An error occurred running file system operations: {}", cause_);
  }
  // Reached only by a Kind value outside the listed enumerators; the cause alone is returned then.
  return cause_;
}

std::filesystem::path get_current_dir() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  if (ec) fatal::fatal(fmt::format("Failed to get current directory: {}", files::os_error_text(ec.value())));
  return path;
}

std::filesystem::path get_home_dir() {
  if (const char* home = std::getenv("HOME")) return home;
  // sysconf gives -1 when it suggests no size; the buffer then starts at 16384 bytes.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
  constexpr std::size_t kLimit = 1 << 20;
  for (;;) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit: the buffer doubles and the lookup repeats until it
    // reaches 1 MiB (six doublings from 16384), after which ERANGE falls through to the fatal
    // error.
    if (rc == ERANGE && size < kLimit) {
      size *= 2;
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) fatal::fatal("Failed to get user home dir");
    // pw_dir points into buffer, so it is copied into the returned path before buffer is freed.
    return found->pw_dir;
  }
}

std::optional<std::string> var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A set value that is not valid UTF-8 is reported like an unset one.
  if (value == nullptr || !text::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> var_lossy(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return text::lossy_utf8(value);
}

}  // namespace qv_common::env
