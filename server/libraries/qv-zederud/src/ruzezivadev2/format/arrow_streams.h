#pragma once
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include <arrow/io/interfaces.h>
#include <arrow/result.h>

#include "transporter/streams.h"

// Our byte streams seen as Arrow's, for Arrow's and Parquet's readers and
// writers. Only format/ code includes this (it brings Arrow's headers).
namespace qv_zederud::ruzezivadev2::format {

// An Arrow file over a random-access reader. Every read goes through read_at,
// never through the reader's own position, so ReadAt may be called from
// several threads at once as Arrow asks (a local file reads with pread).
// Close() lets go of the reader once the reads in progress end. A failed read
// is an IOError with the reader's message.
class ArrowInput final : public arrow::io::RandomAccessFile {
 public:
  explicit ArrowInput(std::unique_ptr<transporter::RandomAccessReader> reader) : reader_(std::move(reader)) {}

  arrow::Status Close() override;
  bool closed() const override;
  arrow::Result<int64_t> Tell() const override;
  arrow::Status Seek(int64_t position) override;
  arrow::Result<int64_t> GetSize() override;

  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;
  arrow::Result<int64_t> ReadAt(int64_t position, int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> ReadAt(int64_t position, int64_t nbytes) override;
  arrow::Result<int64_t> ReadAt(int64_t position, int64_t nbytes, bool allow_short_read, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> ReadAt(int64_t position, int64_t nbytes,
                                                       bool allow_short_read) override;

 private:
  // Reads hold the lock shared, Close() alone.
  mutable std::shared_mutex lock_;
  std::unique_ptr<transporter::RandomAccessReader> reader_;  // null once closed
  int64_t position_ = 0;
};

// An Arrow output stream over one of our writers: Flush() flushes it and
// Close() shuts it down, publishing what was written; an output dropped
// unclosed aborts the writer. A failed write is an IOError with the writer's
// message.
class ArrowOutput final : public arrow::io::OutputStream {
 public:
  explicit ArrowOutput(std::unique_ptr<transporter::ByteWriter> writer) : writer_(std::move(writer)) {}

  using arrow::io::OutputStream::Write;
  arrow::Status Write(const void* data, int64_t nbytes) override;
  arrow::Status Flush() override;
  arrow::Status Close() override;
  bool closed() const override { return closed_; }
  arrow::Result<int64_t> Tell() const override { return written_; }

 private:
  std::unique_ptr<transporter::ByteWriter> writer_;
  int64_t written_ = 0;
  bool closed_ = false;
};

}  // namespace qv_zederud::ruzezivadev2::format
