#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "qv_common/result.h"

// Whole-file reads with a size bound, for the small YAML files and streams the
// launcher reads before anything else runs.
namespace qv_common::files {

// How a read failed: a system error number, or EFBIG when the bound was passed.
struct ReadError {
  int code = 0;
  std::size_t limit = 0;

  // "No such file or directory (os error 2)", or for EFBIG "larger than the limit of N bytes".
  std::string message() const;
};

// The usual rendering of a system error: "No such file or directory (os error 2)".
std::string os_error_text(int code);

// Reads the whole file at `path` (symbolic links followed). A folder is EISDIR;
// content longer than `limit` bytes is EFBIG and is not read further.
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

// The longest name a folder entry may have, in bytes.
inline constexpr std::size_t kNameMax = 255;

// The name of a hidden working sibling of the entry `name`: ".{name}.{tag}{suffix}".
// The part taken from `name` is shortened (at a character boundary) so that the
// sibling's name is never longer than kNameMax bytes when `name` is not.
std::string hidden_sibling_name(std::string_view name, std::string_view tag, std::string_view suffix);

}  // namespace qv_common::files
