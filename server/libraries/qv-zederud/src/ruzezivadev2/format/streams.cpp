#include "ruzezivadev2/format/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <arrow/buffer.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>

namespace qv_zederud::ruzezivadev2::format {

Result<std::shared_ptr<arrow::io::RandomAccessFile>> open_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TransporterError::Io{IoError::from_errno(errno, path)};
  auto file = arrow::io::ReadableFile::Open(fd);
  if (!file.ok()) {
    ::close(fd);
    return TransporterError::Io{IoError{IoKind::Other, path + ": " + file.status().message()}};
  }
  return std::shared_ptr<arrow::io::RandomAccessFile>(std::move(file).ValueUnsafe());
}

std::shared_ptr<arrow::io::RandomAccessFile> buffer_stream(std::shared_ptr<arrow::Buffer> bytes) {
  if (!bytes) bytes = std::make_shared<arrow::Buffer>(nullptr, 0);
  return std::make_shared<arrow::io::BufferReader>(std::move(bytes));
}

arrow::Result<int64_t> ByteFilter::Read(int64_t nbytes, void* out) {
  if (closed_) return arrow::Status::Invalid("read from a closed stream");
  auto* bytes = static_cast<std::uint8_t*>(out);
  int64_t total = 0;
  while (total < nbytes) {
    ARROW_ASSIGN_OR_RAISE(const int64_t got, read_some(nbytes - total, bytes + total));
    if (got == 0) break;
    total += got;
  }
  position_ += total;
  return total;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> ByteFilter::Read(int64_t nbytes) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(nbytes));
  ARROW_ASSIGN_OR_RAISE(const int64_t got, Read(nbytes, buffer->mutable_data()));
  ARROW_RETURN_NOT_OK(buffer->Resize(got, /*shrink_to_fit=*/got < nbytes / 2));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

arrow::Status ByteFilter::Close() {
  if (closed_) return arrow::Status::OK();
  closed_ = true;
  return inner_->Close();
}

arrow::Result<int64_t> CheckedStream::Read(int64_t nbytes, void* out) {
  ARROW_RETURN_NOT_OK(failure_);
  auto got = inner_->Read(nbytes, out);
  if (!got.ok()) {
    failure_ = got.status();
  } else if (nbytes > 0) {
    failure_ = inspect(static_cast<const std::uint8_t*>(out), *got);
  }
  ARROW_RETURN_NOT_OK(failure_);
  return got;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> CheckedStream::Read(int64_t nbytes) {
  ARROW_RETURN_NOT_OK(failure_);
  auto got = inner_->Read(nbytes);
  if (!got.ok()) {
    failure_ = got.status();
  } else if (nbytes > 0) {
    failure_ = inspect((*got)->data(), (*got)->size());
  }
  ARROW_RETURN_NOT_OK(failure_);
  return got;
}

}  // namespace qv_zederud::ruzezivadev2::format
