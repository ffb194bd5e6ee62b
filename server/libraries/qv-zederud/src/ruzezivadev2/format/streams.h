#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <arrow/io/interfaces.h>
#include <arrow/result.h>

#include "qv_zederud/error.h"
#include "transporter/file_streams.h"

// Byte streams the readers build on: local files opened with our error
// mapping, and filters that rewrite or check a stream as it is read.
namespace qv_zederud::ruzezivadev2::format {

// The local file at `path`, opened for reading by transporter::open_local_file
// (only a regular file, unless `pipes` lets a FIFO in). Failure is `Io`:
// "{path}: {system error}", or "{path}: not a regular file".
Result<transporter::OpenedFile> open_regular_file(const std::string& path,
                                                  transporter::Pipes pipes = transporter::Pipes::Refused);

// The local file at `path`, opened for reading as open_regular_file does.
Result<std::shared_ptr<arrow::io::RandomAccessFile>> open_file(const std::string& path);

// A reader over bytes held in memory, which it shares; null reads as empty.
std::shared_ptr<arrow::io::RandomAccessFile> buffer_stream(std::shared_ptr<arrow::Buffer> bytes);

// A stream that produces its bytes from another one. Subclasses say how many
// bytes they can give at a time; reads are filled up to the size asked for,
// so only a short read means the end.
class ByteFilter : public arrow::io::InputStream {
 public:
  explicit ByteFilter(std::shared_ptr<arrow::io::InputStream> inner) : inner_(std::move(inner)) {}

  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;
  arrow::Status Close() override;
  arrow::Result<int64_t> Tell() const override { return position_; }
  bool closed() const override { return closed_; }

 protected:
  // Up to `nbytes` bytes into `out`; 0 only at the end.
  virtual arrow::Result<int64_t> read_some(int64_t nbytes, std::uint8_t* out) = 0;
  arrow::io::InputStream& inner() { return *inner_; }

 private:
  std::shared_ptr<arrow::io::InputStream> inner_;
  int64_t position_ = 0;
  bool closed_ = false;
};

// A stream that hands on the bytes of another one unchanged (without copying
// them where the inner stream can avoid it) after showing them to `inspect`,
// which fails the read when they break a rule of the format.
class CheckedStream : public arrow::io::InputStream {
 public:
  explicit CheckedStream(std::shared_ptr<arrow::io::InputStream> inner) : inner_(std::move(inner)) {}

  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;
  arrow::Status Close() override { return inner_->Close(); }
  arrow::Result<int64_t> Tell() const override { return inner_->Tell(); }
  bool closed() const override { return inner_->closed(); }

 protected:
  // The next `size` bytes of the stream; a size of 0 marks its end.
  virtual arrow::Status inspect(const std::uint8_t* data, int64_t size) = 0;

 private:
  std::shared_ptr<arrow::io::InputStream> inner_;
  arrow::Status failure_;  // once a read failed, every later one fails the same way
};

// How many bytes at the start of a region make whole records, the region
// itself starting at a record's start: 0 when no record ends in it. With
// `at_end` nothing follows the region, which may then fail a check.
using RecordEnds = std::function<arrow::Result<std::size_t>(const std::uint8_t* data, std::size_t size, bool at_end)>;

// The whole lines at the start of a region, for RecordBlocks; a region
// without a line feed that is longer than `max_line_bytes` fails with a
// capacity error.
RecordEnds line_ends(std::size_t max_line_bytes);

// Hands out the bytes of another stream in blocks that end where a record
// ends, so that Arrow's readers, which need each record within two of their
// blocks, take records of any length up to `max_record_bytes` while reading
// small blocks in parallel. A block is about the size asked for, more when a
// record is longer; a record longer than the limit fails the read with
// `too_long`.
class RecordBlocks final : public arrow::io::InputStream {
 public:
  RecordBlocks(std::shared_ptr<arrow::io::InputStream> inner, RecordEnds ends, std::size_t max_record_bytes,
               std::string too_long)
      : inner_(std::move(inner)),
        ends_(std::move(ends)),
        max_record_bytes_(max_record_bytes),
        too_long_(std::move(too_long)) {}

  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;
  arrow::Status Close() override;
  arrow::Result<int64_t> Tell() const override { return position_; }
  bool closed() const override { return inner_ ? inner_->closed() : closed_; }

  // Makes the next read close the input and fail, so that a reader still
  // reading ahead for a consumer that has gone lets go of the input at once.
  void stop() { stopped_ = true; }

 private:
  // Let go of once read to its end: the blocks handed out hold what they
  // need of it, so a source in memory is freed as its last block is parsed.
  std::shared_ptr<arrow::io::InputStream> inner_;
  bool closed_ = false;  // by Close(), once the input is let go of
  std::atomic<bool> stopped_ = false;
  RecordEnds ends_;
  std::size_t max_record_bytes_;
  std::string too_long_;
  std::shared_ptr<arrow::Buffer> pending_;  // read, not yet handed out
  bool at_end_ = false;
  int64_t position_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format
