/*
 * Adapts random-access readers and byte writers to Arrow's file interfaces. ArrowInput keeps its
 * own position, which Read advances by what ReadAt returns. Every ReadAt form ends in the pointer
 * form, which loops over read_at under a shared lock. Close takes that lock exclusively before
 * dropping the reader. ArrowOutput forwards writes and flushes, counts the bytes for Tell, and
 * shuts the writer down on the first Close only. Failures become Arrow IOErrors.
 */
#include "ruzezivadev2/format/arrow_streams.h"

#include <algorithm>
#include <mutex>

#include <arrow/buffer.h>

namespace qv_zederud::ruzezivadev2::format {
namespace {

// An I/O failure keeps its own text ("could not read '...': ..."), without the
// "io error: " of its kind, which Arrow's "IOError: " replaces.
arrow::Status arrow_error(const TransporterError& error) {
  // For I/O failures the inner message is used alone, so Arrow's own prefix is not doubled.
  if (const auto* io = error.as<TransporterError::Io>()) return arrow::Status::IOError(io->error.message);
  return arrow::Status::IOError(error.message());
}

arrow::Status closed_error() { return arrow::Status::Invalid("operation on a closed stream"); }

}  // namespace

arrow::Status ArrowInput::Close() {
  // The exclusive lock waits for every ReadAt that holds it shared, so the reader is not destroyed
  // mid-read. A second Close finds it null and still succeeds.
  std::unique_lock hold(lock_);
  reader_.reset();
  return arrow::Status::OK();
}

bool ArrowInput::closed() const {
  std::shared_lock hold(lock_);
  return !reader_;
}

arrow::Result<int64_t> ArrowInput::Tell() const {
  if (closed()) return closed_error();
  return position_;
}

// Only the position moves. A position past the end is accepted, and a buffered Read from there
// returns an empty buffer.
arrow::Status ArrowInput::Seek(int64_t position) {
  if (closed()) return closed_error();
  if (position < 0) return arrow::Status::Invalid("negative position ", position);
  position_ = position;
  return arrow::Status::OK();
}

arrow::Result<int64_t> ArrowInput::GetSize() {
  std::shared_lock hold(lock_);
  if (!reader_) return closed_error();
  return static_cast<int64_t>(reader_->size());
}

arrow::Result<int64_t> ArrowInput::Read(int64_t nbytes, void* out) {
  ARROW_ASSIGN_OR_RAISE(const int64_t got, ReadAt(position_, nbytes, out));
  position_ += got;
  return got;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> ArrowInput::Read(int64_t nbytes) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, ReadAt(position_, nbytes));
  position_ += buffer->size();
  return buffer;
}

// Fills `out` up to `nbytes`; only the end of the bytes makes it short.
arrow::Result<int64_t> ArrowInput::ReadAt(int64_t position, int64_t nbytes, void* out) {
  if (position < 0 || nbytes < 0) return arrow::Status::Invalid("negative position or size");
  std::shared_lock hold(lock_);
  if (!reader_) return closed_error();
  auto* bytes = static_cast<char*>(out);
  int64_t total = 0;
  while (total < nbytes) {
    auto got = reader_->read_at(static_cast<std::uint64_t>(position + total), bytes + total,
                                static_cast<std::size_t>(nbytes - total));
    if (!got.ok()) return arrow_error(got.error());
    // A zero-byte read marks the end of the bytes. Without this stop the loop would spin forever
    // on a short file.
    if (*got == 0) break;
    total += static_cast<int64_t>(*got);
  }
  return total;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> ArrowInput::ReadAt(int64_t position, int64_t nbytes) {
  // No larger than what the bytes hold from `position` on.
  ARROW_ASSIGN_OR_RAISE(const int64_t size, GetSize());
  // Example: with size 100, position 90 and nbytes 50, wanted is 10. At position 120 or with a
  // negative nbytes, wanted is 0.
  const int64_t wanted = std::clamp<int64_t>(size - position, 0, std::max<int64_t>(nbytes, 0));
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(wanted));
  ARROW_ASSIGN_OR_RAISE(const int64_t got, ReadAt(position, wanted, buffer->mutable_data()));
  // Applies when the reader ended before the size it reported. The buffer keeps only what was
  // filled.
  if (got < wanted) ARROW_RETURN_NOT_OK(buffer->Resize(got, /*shrink_to_fit=*/false));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

arrow::Result<int64_t> ArrowInput::ReadAt(int64_t position, int64_t nbytes, bool allow_short_read, void* out) {
  ARROW_ASSIGN_OR_RAISE(const int64_t got, ReadAt(position, nbytes, out));
  // The strict forms turn a short read into an error such as "read of 50 bytes at 90 ends after
  // 10".
  if (!allow_short_read && got < nbytes)
    return arrow::Status::IOError("read of ", nbytes, " bytes at ", position, " ends after ", got);
  return got;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> ArrowInput::ReadAt(int64_t position, int64_t nbytes,
                                                                 bool allow_short_read) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, ReadAt(position, nbytes));
  if (!allow_short_read && buffer->size() < nbytes)
    return arrow::Status::IOError("read of ", nbytes, " bytes at ", position, " ends after ", buffer->size());
  return buffer;
}

arrow::Status ArrowOutput::Write(const void* data, int64_t nbytes) {
  if (closed_) return closed_error();
  if (auto written = writer_->write(static_cast<const char*>(data), static_cast<std::size_t>(nbytes)); !written.ok())
    return arrow_error(written.error());
  // Only successful writes are counted, so Tell reports the bytes the writer accepted.
  written_ += nbytes;
  return arrow::Status::OK();
}

arrow::Status ArrowOutput::Flush() {
  if (closed_) return closed_error();
  if (auto flushed = writer_->flush(); !flushed.ok()) return arrow_error(flushed.error());
  return arrow::Status::OK();
}

arrow::Status ArrowOutput::Close() {
  if (closed_) return arrow::Status::OK();
  // The flag is set before the shutdown, so a failed shutdown is not retried and later writes
  // report a closed stream.
  closed_ = true;
  if (auto shut = writer_->shutdown(); !shut.ok()) return arrow_error(shut.error());
  return arrow::Status::OK();
}

}  // namespace qv_zederud::ruzezivadev2::format
