#include "ruzezivadev2/response.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/uuid.h"
#include "qv_common/yaml/emit.h"
#include "transporter/interrupt.h"

namespace qv_zederud::ruzezivadev2 {
namespace {

// Creates `path` for writing, never over an existing entry; the usual mode of
// new files (the umask applies).
int create_exclusive(const std::filesystem::path& path) {
  return qv_common::files::retry_interrupted(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); });
}

TransporterError file_error(int err, std::string_view doing, const std::filesystem::path& path) {
  return TransporterError::Io{IoError::from_errno(err, fmt::format("{} '{}'", doing, path.string()))};
}

}  // namespace

Result<ResponseFile> ResponseFile::claim(std::filesystem::path path) {
  constexpr std::string_view doing = "could not create the response file";
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return file_error(errno, doing, path);
  const std::filesystem::path claim =
      folder / qv_common::files::hidden_sibling_name(path.filename().string(), "claim", "");
  // The lock is taken on whatever file the claim's name holds; a run that
  // publishes removes that name, so the lock counts only while the file
  // locked is still the one under the name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = qv_common::files::retry_interrupted(
        [&] { return ::open(claim.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) return file_error(errno, doing, path);
    if (qv_common::files::retry_interrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return file_error(EBUSY, "another run is writing the response file", path);
      return file_error(err, doing, path);
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd, &locked) != 0 || ::lstat(claim.c_str(), &named) != 0 || locked.st_dev != named.st_dev ||
        locked.st_ino != named.st_ino) {
      ::close(fd);  // removed or replaced since it was opened: claim the new one
      continue;
    }
    ResponseFile held(path, claim, fd);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return file_error(EEXIST, doing, path);
    if (errno != ENOENT) return file_error(errno, doing, path);
    return held;
  }
  return file_error(EBUSY, "another run is writing the response file", path);
}

ResponseFile::ResponseFile(ResponseFile&& other) noexcept
    : path_(std::move(other.path_)),
      claim_(std::move(other.claim_)),
      claim_fd_(std::exchange(other.claim_fd_, -1)),
      claim_leftover_(std::move(other.claim_leftover_)) {}

void ResponseFile::release() noexcept {
  if (claim_fd_ < 0) return;
  ::unlink(claim_.c_str());  // before the lock goes, so no other run takes a name about to vanish
  ::close(claim_fd_);
  claim_fd_ = -1;
  claim_leftover_.release();
}

Status ResponseFile::publish(const qv_common::yaml::Value& document) {
  auto text = qv_common::yaml::emit(document);
  if (!text.ok()) return TransporterError::CouldNotWriteResponse{path_.string(), text.error().message};

  const std::filesystem::path sibling =
      path_.parent_path() /
      qv_common::files::hidden_sibling_name(path_.filename().string(), qv_common::uuid::new_v4_hex(), ".tmp");
  const int fd = create_exclusive(sibling);
  if (fd < 0) return file_error(errno, "could not create the response's working file", sibling);
  const transporter::interrupt::Leftover sibling_leftover(sibling.string());
  int err = qv_common::files::write_fully(fd, *text);
  if (err == 0 && qv_common::files::retry_interrupted([&] { return ::fsync(fd); }) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat2(AT_FDCWD, sibling.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) err = errno;
  if (err != 0) {
    ::unlink(sibling.c_str());
    return TransporterError::CouldNotWriteResponse{path_.string(), IoError::from_errno(err).message};
  }
  release();
  return {};
}

}  // namespace qv_zederud::ruzezivadev2
