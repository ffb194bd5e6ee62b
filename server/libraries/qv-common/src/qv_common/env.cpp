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

namespace qv_common::env {

std::filesystem::path get_current_dir() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  if (ec) fatal::fatal(fmt::format("Failed to get current directory: {}", ec.message()));
  return path;
}

std::filesystem::path get_home_dir() {
  if (const char* home = std::getenv("HOME")) return home;
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
  constexpr std::size_t kLimit = 1 << 20;
  for (;;) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && size < kLimit) {
      size *= 2;
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) fatal::fatal("Failed to get user home dir");
    return found->pw_dir;
  }
}

}  // namespace qv_common::env
