/*
 * Reads and writes local files through raw descriptors, every error naming its file.
 * LocalFileReader reads sequentially or at offsets, clamped to the size known at open.
 * WorkingFileWriter creates a new file exclusively, buffers writes into put(), can push written
 * ranges to disk and drop them from the page cache as it goes, and on abort or destruction before
 * a successful shutdown closes and removes the file it made, checked by device and inode.
 */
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

// ---- LocalFileReader ----

Result<std::unique_ptr<LocalFileReader>> LocalFileReader::open(const std::string& path) {
  auto opened = open_local_file(path);
  if (!opened.ok()) {
    const OpenFailure& failure = opened.error();
    // A nonzero errno is a system failure; otherwise the path opened but is not a regular file.
    if (failure.error != 0) return errno_error(failure.error, "open", path);
    return TransporterError::Io{IoError{
        IoKind::InvalidInput, fmt::format("could not open '{}': not a regular file but {}", path, failure.type())}};
  }
  return std::make_unique<LocalFileReader>(std::move(opened).value(), fmt::format("could not read '{}'", path));
}

// A file whose size is unknown counts as empty for read_at.
LocalFileReader::LocalFileReader(OpenedFile file, std::string read_failure)
    : fd_(std::move(file.fd)), size_(file.size.value_or(0)), read_failure_(std::move(read_failure)) {}

Result<std::size_t> LocalFileReader::read(char* buffer, std::size_t size) {
  // Reads of more than kMaxTransfer return a short count, which callers see as a partial read.
  const ssize_t n =
      qv_common::files::retry_interrupted([&] { return ::read(fd_.get(), buffer, std::min(size, kMaxTransfer)); });
  if (n < 0) return TransporterError::Io{IoError::from_errno(errno, read_failure_)};
  return static_cast<std::size_t>(n);
}

Result<std::size_t> LocalFileReader::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  // Bytes appended after the open are not this reader's.
  if (offset >= size_) return std::size_t{0};
  // With 100 bytes known, offset 90 and size 50, the read asks for 10.
  size = static_cast<std::size_t>(std::min<std::uint64_t>({size, size_ - offset, kMaxTransfer}));
  const ssize_t n =
      qv_common::files::retry_interrupted([&] { return ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset)); });
  if (n < 0) return TransporterError::Io{IoError::from_errno(errno, read_failure_)};
  return static_cast<std::size_t>(n);
}

// ---- WorkingFileWriter ----

Result<std::unique_ptr<WorkingFileWriter>> WorkingFileWriter::create(const std::string& path, Writeback writeback) {
  // O_EXCL fails when the path exists and O_NOFOLLOW refuses a symlink, so only a newly made file
  // is written; mode 0600 keeps it private.
  const int fd = qv_common::files::retry_interrupted(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); });
  if (fd < 0) return errno_error(errno, "create", path);
  struct stat info {};
  // The descriptor is closed here because no writer owns it yet to close it.
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return errno_error(err, "inspect", path);
  }
  // Device and inode identify the file for remove_file later.
  return std::unique_ptr<WorkingFileWriter>(new WorkingFileWriter(fd, path, info.st_dev, info.st_ino, writeback));
}

WorkingFileWriter::WorkingFileWriter(int fd, std::string path, dev_t device, ino_t inode, Writeback writeback)
    : fd_(fd), path_(std::move(path)), device_(device), inode_(inode), writeback_(writeback), leftover_(path_) {}

void WorkingFileWriter::remove_file() const {
  // Only the file this writer made: the name may have been replaced meanwhile.
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

WorkingFileWriter::~WorkingFileWriter() {
  if (!finished_) abort();
}

Status WorkingFileWriter::put(const char* data, std::size_t size) {
  // write_fully reports an errno, zero meaning every byte was written.
  if (const int err = qv_common::files::write_fully(fd_, std::string_view(data, size)))
    return errno_error(err, "write", path_);
  written_ += size;
  return writeback_ == Writeback::Behind ? write_behind() : Status{};
}

Status WorkingFileWriter::write_behind() {
  // Writeback starts for each step of new bytes; once more than lag plus step have started,
  // everything older than the lag is waited for and dropped from the page cache.
  if (written_ - started_ < kWritebackStep) return {};
  // Both calls only advise: a file system that declines them (EINVAL, ESPIPE)
  // keeps the bytes cached. A failed write is reported by the waiting one.
  ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
  started_ = written_;
  if (started_ - dropped_ < kWritebackLag + kWritebackStep) return {};
  const std::uint64_t until = started_ - kWritebackLag;
  if (::sync_file_range(fd_, static_cast<off_t>(dropped_), static_cast<off_t>(until - dropped_),
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
      (errno == EIO || errno == ENOSPC || errno == EDQUOT)) {
    return errno_error(errno, "write", path_);
  }
  ::posix_fadvise(fd_, static_cast<off_t>(dropped_), static_cast<off_t>(until - dropped_), POSIX_FADV_DONTNEED);
  // dropped_ moves on whether or not the cache drop took effect.
  dropped_ = until;
  return {};
}

Status WorkingFileWriter::write(const char* data, std::size_t size) {
  // fd_ is negative after shutdown or abort.
  if (fd_ < 0) return TransporterError::Io{IoError{IoKind::InvalidInput, "write to a closed file writer"}};
  // buffer_ gathers writes and hands them to put(), which counts and writes them behind.
  return buffer_.write(data, size, [this](const char* d, std::size_t n) { return put(d, n); });
}

Status WorkingFileWriter::flush() {
  if (fd_ < 0) return TransporterError::Io{IoError{IoKind::InvalidInput, "flush of a closed file writer"}};
  return buffer_.flush([this](const char* d, std::size_t n) { return put(d, n); });
}

Status WorkingFileWriter::shutdown() {
  // A second shutdown after success does nothing.
  if (finished_) return {};
  QV_TRY_VOID(flush());
  const int fd = fd_;
  // fd_ is cleared before close so that abort and later calls never close the descriptor twice.
  fd_ = -1;
  // close() may report a deferred write error; the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    // A file whose last writes failed is removed rather than kept.
    remove_file();
    leftover_.release();
    return errno_error(err, "write", path_);
  }
  finished_ = true;
  leftover_.release();
  return {};
}

void WorkingFileWriter::abort() {
  if (finished_) return;
  // After a failed shutdown fd_ is already -1 and the file already removed, so only the rest of
  // the cleanup runs.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    remove_file();
  }
  leftover_.release();
  // Bytes still buffered are dropped, never written.
  buffer_.discard();
}

}  // namespace qv_zederud::transporter
