#pragma once
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_common/result.h"

// Local files read by the program: the one checked open, and whole-file reads
// with a size bound for the small files (requests, configuration, keys); the
// loops every read and write of a descriptor goes through.
namespace qv_common::files {

// Calls `call` again for as long as it fails with EINTR (a signal arrived
// before the system call did anything): open, read, write, poll, waitpid, ...
// The result, and errno, are those of the last call.
template <class Call>
auto retry_interrupted(Call&& call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Writes all of `bytes` to `fd`, retrying partial and interrupted writes: 0,
// or the error number of the write that failed (EIO for one that took nothing).
int write_fully(int fd, std::string_view bytes);

// How a read failed: a system error number (EFBIG when the bound was passed),
// or 0 when the path names something other than a regular file, whose type
// `mode` then holds.
struct ReadError {
  int code = 0;
  std::size_t limit = 0;
  mode_t mode = 0;

  // "No such file or directory (os error 2)", for EFBIG "larger than the limit
  // of N bytes", for a file of the wrong type "not a regular file but a FIFO".
  std::string message() const;
};

// The usual rendering of a system error: "No such file or directory (os error 2)".
std::string os_error_text(int code);

// "a folder", "a FIFO", "a character device", ... for a file of type `mode`.
std::string_view file_type(mode_t mode);

// Reads the whole file at `path`, opened by open_local_file (a regular file,
// symbolic links followed). A folder is EISDIR, another type than a regular
// file a ReadError with its mode; a file longer than `limit` bytes is EFBIG,
// refused before a byte is read when its size says so.
Result<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t limit);

// Reads an open descriptor to its end, with the same bound.
Result<std::string, ReadError> read_all(int fd, std::size_t limit);

// An open descriptor, closed when it goes (a negative one is held as no descriptor).
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A local file opened for reading, and its size (none for a pipe).
struct OpenedFile {
  UniqueFd fd;
  std::optional<std::uint64_t> size;
};

// Why open_local_file failed: the system's error number, or 0 when the path
// names something other than a regular file, whose type `mode` then holds.
struct OpenFailure {
  int error = 0;
  mode_t mode = 0;

  bool is_folder() const;
  // "a FIFO", "a character device", ... for a file of the wrong type.
  std::string_view type() const { return file_type(mode); }
};

// Whether a FIFO is read as well: its open waits for a writer.
enum class Pipes { Refused, Read };

// Opens the local file `path` for reading: every local file the program reads
// is opened here. Only a regular file is taken (symbolic links followed): a
// device never ends and a FIFO waits for its writer, so either is refused
// before it is opened (opening some devices acts on them). The open itself
// never waits, and the type is checked again on the open descriptor, so a file
// swapped for a FIFO or a device meanwhile is refused as well. With Pipes::Read
// a FIFO is opened, waiting for its writer.
Result<OpenedFile, OpenFailure> open_local_file(const std::string& path, Pipes pipes = Pipes::Refused);

// The longest name a folder entry may have, in bytes.
inline constexpr std::size_t kNameMax = 255;

// The name of a hidden working sibling of the entry `name`: ".{name}.{tag}{suffix}".
// The part taken from `name` is shortened (at a character boundary) so that the
// sibling's name is never longer than kNameMax bytes when `name` is not.
std::string hidden_sibling_name(std::string_view name, std::string_view tag, std::string_view suffix);

}  // namespace qv_common::files
