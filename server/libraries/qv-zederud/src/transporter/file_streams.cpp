#include "transporter/file_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace qv_zederud::transporter {

namespace {

// One system call moves at most this much (Linux caps a transfer a little below 2 GiB).
constexpr std::size_t kMaxTransfer = 1u << 30;

// Every error names its file, so that a full disk says which file it stopped.
TransporterError errno_error(int err, std::string_view doing, const std::string& path) {
  return TransporterError::Io{IoError::from_errno(err, fmt::format("could not {} '{}'", doing, path))};
}

}  // namespace

// ---- FileReader ----

Result<std::unique_ptr<FileReader>> FileReader::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error(errno, "open", path);
  return std::unique_ptr<FileReader>(new FileReader(fd, path));
}

FileReader::~FileReader() { ::close(fd_); }

Result<std::size_t> FileReader::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, std::min(size, kMaxTransfer));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errno_error(errno, "read", path_);
  }
}

// ---- FileWriter ----

Result<std::unique_ptr<FileWriter>> FileWriter::create(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error(errno, "create", path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return errno_error(err, "inspect", path);
  }
  // A device or pipe is no working file, and must never be unlinked by abort().
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return TransporterError::Io{IoError{IoKind::InvalidInput, "not a regular file"}};
  }
  return std::unique_ptr<FileWriter>(new FileWriter(fd, path, info.st_dev, info.st_ino));
}

FileWriter::FileWriter(int fd, std::string path, dev_t device, ino_t inode)
    : fd_(fd), path_(std::move(path)), device_(device), inode_(inode), leftover_(path_) {}

void FileWriter::remove_file() const {
  // Only the file this writer made: the name may have been replaced meanwhile.
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

FileWriter::~FileWriter() {
  if (!finished_) abort();
}

Status FileWriter::write_fully(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, std::min(size, kMaxTransfer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno, "write", path_);
    }
    if (n == 0) return TransporterError::Io{IoError{IoKind::WriteZero, "failed to write whole buffer"}};
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status FileWriter::write(const char* data, std::size_t size) {
  if (fd_ < 0) return TransporterError::Io{IoError{IoKind::InvalidInput, "write to a closed file writer"}};
  return buffer_.write(data, size, [this](const char* d, std::size_t n) { return write_fully(d, n); });
}

Status FileWriter::flush() {
  if (fd_ < 0) return TransporterError::Io{IoError{IoKind::InvalidInput, "flush of a closed file writer"}};
  return buffer_.flush([this](const char* d, std::size_t n) { return write_fully(d, n); });
}

Status FileWriter::shutdown() {
  if (finished_) return {};
  QV_TRY_VOID(flush());
  const int fd = fd_;
  fd_ = -1;
  // close() may report a deferred write error; the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    remove_file();
    leftover_.release();
    return errno_error(err, "write", path_);
  }
  finished_ = true;
  leftover_.release();
  return {};
}

void FileWriter::abort() {
  if (finished_) return;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    remove_file();
  }
  leftover_.release();
  buffer_.discard();
}

}  // namespace qv_zederud::transporter
