#include "ruzezivadev2/response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return file_error(EEXIST, "could not create the response file", path);
  if (errno != ENOENT) return file_error(errno, "could not create the response file", path);
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return file_error(errno, "could not create the response file", path);
  return ResponseFile(std::move(path));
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
  return {};
}

}  // namespace qv_zederud::ruzezivadev2
