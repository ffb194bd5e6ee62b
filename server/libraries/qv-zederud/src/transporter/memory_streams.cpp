/*
 * Implements the in-memory streams. MemoryReader copies out of a borrowed view, moving its cursor
 * on read() but not on read_at(). MemoryWriter appends to one string and moves from Open to
 * Finished or Aborted, and take() hands the string over only once Finished.
 */
#include "transporter/memory_streams.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace qv_zederud::transporter {

Result<std::size_t> MemoryReader::read(char* buffer, std::size_t size) {
  // position_ never passes data_.size(), so the subtraction cannot wrap; at the end n is 0, which
  // reports the end of the stream.
  const std::size_t n = std::min(size, data_.size() - position_);
  if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

Result<std::size_t> MemoryReader::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  // Checking the offset first keeps data_.size() - offset from wrapping; for example, a 10-byte
  // view read at offset 8 for 5 bytes gives 2.
  if (offset >= data_.size()) return std::size_t{0};
  const std::size_t n = std::min<std::uint64_t>(size, data_.size() - offset);
  if (n > 0) std::memcpy(buffer, data_.data() + offset, n);
  return n;
}

Status MemoryWriter::write(const char* data, std::size_t size) {
  if (state_ != State::Open) {
    return TransporterError::Io{IoError{IoKind::InvalidInput, "write to a finished or aborted memory writer"}};
  }
  // A failed allocation becomes an OutOfMemory error instead of an exception leaving the writer;
  // data_ keeps what it held before.
  try {
    data_.append(data, size);
  } catch (const std::bad_alloc&) {
    return TransporterError::Io{IoError{IoKind::OutOfMemory, "out of memory"}};
  } catch (const std::length_error&) {
    return TransporterError::Io{IoError{IoKind::OutOfMemory, "out of memory"}};
  }
  return {};
}

Status MemoryWriter::flush() {
  if (state_ == State::Aborted) {
    return TransporterError::Io{IoError{IoKind::InvalidInput, "flush of an aborted memory writer"}};
  }
  return {};
}

Status MemoryWriter::shutdown() {
  if (state_ == State::Aborted) {
    return TransporterError::Io{IoError{IoKind::InvalidInput, "shutdown of an aborted memory writer"}};
  }
  // A second shutdown of a finished writer succeeds again.
  state_ = State::Finished;
  return {};
}

void MemoryWriter::abort() {
  // Aborting after shutdown keeps the content, so take() still returns it.
  if (state_ == State::Finished) return;  // already published
  state_ = State::Aborted;
  // Swapping with an empty string frees the capacity too, which clear() would keep.
  std::string().swap(data_);
}

std::string MemoryWriter::take() {
  if (state_ != State::Finished) return {};
  return std::move(data_);
}

}  // namespace qv_zederud::transporter
