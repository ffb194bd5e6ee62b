#include "ruzezivadev2/response.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/uuid.h"
#include "qv_common/yaml/emit.h"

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
  const int fd = create_exclusive(path);
  if (fd < 0) return file_error(errno, "could not create the response file", path);
  ::close(fd);
  return ResponseFile(std::move(path));
}

ResponseFile::ResponseFile(ResponseFile&& other) noexcept
    : path_(std::move(other.path_)), leftover_(std::move(other.leftover_)), open_(other.open_) {
  other.open_ = false;
}

Status ResponseFile::publish(const qv_common::yaml::Value& document) {
  auto failed = [this](TransporterError error) {
    abandon();
    return error;
  };
  auto text = qv_common::yaml::emit(document);
  if (!text.ok()) return failed(TransporterError::CouldNotWriteResponse{path_.string(), text.error().message});

  const std::filesystem::path sibling =
      path_.parent_path() /
      qv_common::files::hidden_sibling_name(path_.filename().string(), qv_common::uuid::new_v4_hex(), ".tmp");
  const int fd = create_exclusive(sibling);
  if (fd < 0) return failed(file_error(errno, "could not create the response's working file", sibling));
  const transporter::interrupt::Leftover sibling_leftover(sibling.string());
  int err = qv_common::files::write_fully(fd, *text);
  if (err == 0 && qv_common::files::retry_interrupted([&] { return ::fsync(fd); }) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(sibling.c_str(), path_.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(sibling.c_str());
    return failed(TransporterError::CouldNotWriteResponse{path_.string(), IoError::from_errno(err).message});
  }
  open_ = false;
  leftover_.release();
  return {};
}

void ResponseFile::abandon() noexcept {
  if (!open_) return;
  open_ = false;
  ::unlink(path_.c_str());
  leftover_.release();
}

}  // namespace qv_zederud::ruzezivadev2
