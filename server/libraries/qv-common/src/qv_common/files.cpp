/*
 * Descriptor-level helpers for local files: a checked open, bounded whole-file reads, full writes,
 * error texts and the names of hidden working siblings. read_file chains open_local_file, a size
 * check and read_all; each system call is looped through retry_interrupted, so a signal does not
 * surface as a failure. Errors travel as plain error numbers, with 0 meaning a file of the wrong
 * type and its mode carried alongside.
 */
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
  if (code == 0) return fmt::format("not a regular file but {}", file_type(mode));
  return os_error_text(code);
}

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string_view file_type(mode_t mode) {
  return S_ISDIR(mode)    ? "a folder"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISSOCK(mode) ? "a socket"
         : S_ISREG(mode)  ? "a regular file"
                          : "of an unknown type";
}

bool OpenFailure::is_folder() const { return error == 0 && S_ISDIR(mode); }

Result<OpenedFile, OpenFailure> open_local_file(const std::string& path, Pipes pipes) {
  // A regular file is always acceptable; a FIFO only when the caller passed Pipes::Read.
  const auto acceptable = [pipes](const struct stat& st) {
    return S_ISREG(st.st_mode) || (pipes == Pipes::Read && S_ISFIFO(st.st_mode));
  };
  struct stat st {};
  // The type is checked before open, so a device or an unwanted FIFO is never opened at all.
  if (::stat(path.c_str(), &st) != 0) return OpenFailure{errno};
  if (!acceptable(st)) return OpenFailure{0, st.st_mode};
  const bool pipe = S_ISFIFO(st.st_mode);
  const int fd =
      retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (pipe ? 0 : O_NONBLOCK)); });
  if (fd < 0) return OpenFailure{errno};
  // From here on the descriptor is owned, so each early return below closes it.
  UniqueFd owned(fd);
  if (::fstat(fd, &st) != 0) return OpenFailure{errno};
  // Checking again on the open descriptor catches a path replaced between stat and open.
  if (!acceptable(st)) return OpenFailure{0, st.st_mode};
  if (S_ISFIFO(st.st_mode)) return OpenedFile{std::move(owned), std::nullopt};
  // Reads of a regular file never wait; the flag only guarded the open. Clear
  // it all the same so that the descriptor behaves as any other.
  if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return OpenFailure{errno};
  // The size comes from the fstat of the open descriptor, not from the earlier stat of the path.
  return OpenedFile{std::move(owned), static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string, ReadError> read_all(int fd, std::size_t limit) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = retry_interrupted([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) return ReadError{errno, limit};
    if (n == 0) return out;
    // The bound is checked before appending, so out never exceeds limit bytes; a file of exactly
    // limit bytes is read whole.
    if (out.size() + static_cast<std::size_t>(n) > limit) return ReadError{EFBIG, limit};
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return errno;
    // A write that takes nothing would loop forever, so it is reported as EIO.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t limit) {
  auto opened = open_local_file(path.string());
  if (!opened.ok()) {
    const OpenFailure& failure = opened.error();
    // A folder becomes EISDIR, so its message is the system's text instead of the "not a regular
    // file" form.
    if (failure.is_folder()) return ReadError{EISDIR, limit};
    return ReadError{failure.error, limit, failure.mode};
  }
  // Files of /proc state no size: those are bounded while they are read.
  if (opened->size.value_or(0) > limit) return ReadError{EFBIG, limit};
  return read_all(opened->fd.get(), limit);
}

std::string hidden_sibling_name(std::string_view name, std::string_view tag, std::string_view suffix) {
  const std::size_t added = 2 + tag.size() + suffix.size();  // the two points
  std::size_t kept = name.size();
  if (kept + added > kNameMax) {
    // With a 260-byte name, tag "tmp" and no suffix, added is 5 and 250 bytes are kept; when tag
    // and suffix alone reach kNameMax, nothing of name is kept.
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
