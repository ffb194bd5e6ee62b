/*
 * Finds or creates the staging folder. It picks TMPDIR or /tmp, makes it absolute, creates any
 * missing parents and the folder itself with mode 0700. It then opens the folder without following
 * a link and checks its owner and mode through that descriptor, so the checks apply to what was
 * actually opened.
 */
#include "transporter/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "qv_common/files.h"

namespace qv_zederud::transporter {
namespace {

constexpr const char* kFolderName = "transporter-staging";

TransporterError io_failure(int err, const std::string& context) {
  return TransporterError::Io{IoError::from_errno(err, context)};
}

TransporterError refused(const std::string& message) {
  return TransporterError::Io{IoError{IoKind::PermissionDenied, message}};
}

}  // namespace

Result<std::filesystem::path> staging_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::filesystem::path base = (tmpdir && *tmpdir) ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
  std::error_code ec;
  if (base.is_relative()) {
    base = std::filesystem::absolute(base, ec);
    // Only a TMPDIR value can be relative here, so tmpdir is not null in the message.
    if (ec) return io_failure(ec.value(), fmt::format("cannot make '{}' absolute", tmpdir));
  }
  std::filesystem::create_directories(base, ec);
  if (ec) return io_failure(ec.value(), fmt::format("cannot create '{}'", base.string()));

  const std::filesystem::path dir = base / kFolderName;
  // EEXIST is accepted because whatever already has the name is checked below; mkdir leaves an
  // existing folder's mode as it was.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return io_failure(errno, fmt::format("cannot create '{}'", dir.string()));
  // Open without following a link, then check what was opened.
  const qv_common::files::UniqueFd fd(qv_common::files::retry_interrupted(
      [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  // O_NOFOLLOW makes a link fail to open and O_DIRECTORY makes a non-folder fail; lstat then
  // separates the link case so it gets the refusal message.
  if (fd.get() < 0) {
    // errno is saved because lstat may overwrite it.
    const int err = errno;
    struct stat link {};
    if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return refused(fmt::format("staging folder '{}' is a symbolic link; refusing to use it", dir.string()));
    return io_failure(err, fmt::format("cannot open '{}'", dir.string()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_failure(errno, fmt::format("cannot inspect '{}'", dir.string()));
  // The owner is read from the open descriptor, not the path, so a swap after opening cannot slip
  // past the check.
  if (st.st_uid != ::geteuid())
    return refused(fmt::format("staging folder '{}' belongs to another user (uid {}); refusing to use it", dir.string(),
                               st.st_uid));
  // chmod is only called when a group or other bit is set, which leaves a 0700 folder untouched.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return io_failure(errno, fmt::format("cannot restrict '{}' to its owner", dir.string()));
  return dir;
}

}  // namespace qv_zederud::transporter
