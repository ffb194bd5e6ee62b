#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qv_zederud/error.h"

// Blocking byte streams that the byte copy, the codecs and the stores share.
namespace qv_zederud::transporter {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `size` bytes into `buffer`; 0 means the stream has ended.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  // The open local file whose bytes, from its current offset on, are what this
  // reader gives unchanged; -1 when there is none. A writer to a local file can
  // then copy them in the kernel (ByteWriter::copy_file).
  virtual int file_descriptor() const { return -1; }
};

// A reader whose bytes can also be read at any offset (a zip archive's
// directory lies at its end), without moving the position read() reads from.
class RandomAccessReader : public ByteReader {
 public:
  // The size the bytes had when the reader was made.
  virtual std::uint64_t size() const = 0;
  // Reads up to `size` bytes at `offset` into `buffer`; 0 past the end.
  virtual Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) = 0;
};

// A writer publishes what it was given only when shutdown() succeeds. A writer
// that is destroyed before that, or after a failure, aborts: an upload is
// abandoned, a local target is never replaced by a partial file.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Status write(const char* data, std::size_t size) = 0;
  virtual Status flush() = 0;
  // Finishes the stream: trailers written, data flushed, upload completed.
  virtual Status shutdown() = 0;
  // Gives up without publishing anything; idempotent.
  virtual void abort() = 0;
  // Copies the local file `fd`, from its offset on, into this writer without
  // passing the bytes through user space, until the file ends or the kernel
  // declines (another file system, a special file). The file's offset moves
  // past what was copied, so the caller reads the rest as usual. Returns the
  // bytes copied: 0 when this writer cannot copy that way.
  virtual Result<std::uint64_t> copy_file(int /*fd*/) { return std::uint64_t{0}; }
};

// Gathers small writes into batches of up to `capacity` bytes for a writer whose
// every call is costly (a system call, an upload part). `put` receives each full
// batch, and directly any write at least as large as the buffer.
class WriteBuffer {
 public:
  explicit WriteBuffer(std::size_t capacity) : capacity_(capacity) {}

  template <class Put>
  Status write(const char* data, std::size_t size, Put&& put) {
    if (size == 0) return {};
    if (buffer_.size() + size > capacity_) {
      QV_TRY_VOID(flush(put));
      if (size >= capacity_) return put(data, size);
    }
    if (buffer_.capacity() < capacity_) buffer_.reserve(capacity_);  // on first use
    buffer_.append(data, size);
    return {};
  }

  template <class Put>
  Status flush(Put&& put) {
    if (buffer_.empty()) return {};
    QV_TRY_VOID(put(buffer_.data(), buffer_.size()));
    buffer_.clear();
    return {};
  }

  // Drops what is buffered and releases the memory.
  void discard() { std::string().swap(buffer_); }

 private:
  std::size_t capacity_;
  std::string buffer_;
};

// Reads everything of `reader` into `writer` (without shutting the writer down),
// in the kernel where both sides allow it; returns the number of bytes copied. A stop request (interrupt.h) ends it
// with an Interrupted error.
Result<std::uint64_t> copy_all(ByteReader& reader, ByteWriter& writer, std::size_t chunk = 256 * 1024);

}  // namespace qv_zederud::transporter
