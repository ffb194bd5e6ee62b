#include "qv_common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qv_common::files {

std::string ReadError::message() const {
  if (code == EFBIG) return fmt::format("larger than the limit of {} bytes", limit);
  return os_error_text(code);
}

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

Result<std::string, ReadError> read_all(int fd, std::size_t limit) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadError{errno, limit};
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > limit) return ReadError{EFBIG, limit};
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadError{errno, limit};
  struct stat st {};
  Result<std::string, ReadError> result = ReadError{EISDIR, limit};
  if (::fstat(fd, &st) != 0) {
    result = ReadError{errno, limit};
  } else if (S_ISDIR(st.st_mode)) {
    result = ReadError{EISDIR, limit};
  } else if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
    result = ReadError{EFBIG, limit};
  } else {
    result = read_all(fd, limit);
  }
  ::close(fd);
  return result;
}

std::string hidden_sibling_name(std::string_view name, std::string_view tag, std::string_view suffix) {
  const std::size_t added = 2 + tag.size() + suffix.size();  // the two points
  std::size_t kept = name.size();
  if (kept + added > kNameMax) {
    kept = added < kNameMax ? kNameMax - added : 0;
    // never end inside a UTF-8 sequence
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xc0) == 0x80) --kept;
  }
  return fmt::format(".{}.{}{}", name.substr(0, kept), tag, suffix);
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qv_common::files
