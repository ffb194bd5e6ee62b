#include "ruzezivadev2/format/dispatch/encode.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <arrow/buffer.h>
#include <arrow/io/interfaces.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/arrow_streams.h"
#include "ruzezivadev2/format/dispatch/entries.h"
#include "transporter/compression.h"
#include "transporter/file_streams.h"

namespace qv_zederud::ruzezivadev2::format::dispatch {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;

class CountedBatches final : public BatchIterator {
 public:
  CountedBatches(std::unique_ptr<BatchIterator> batches, RowCounter rows)
      : batches_(std::move(batches)), rows_(std::move(rows)) {}

  Result<Batch> next() override {
    auto item = batches_->next();
    if (item.ok() && *item) rows_->fetch_add(static_cast<std::uint64_t>((*item)->num_rows()));
    return item;
  }

 private:
  std::unique_ptr<BatchIterator> batches_;
  RowCounter rows_;
};

class ListedBatches final : public BatchIterator {
 public:
  explicit ListedBatches(const std::vector<Batch>& batches) : batches_(batches) {}
  Result<Batch> next() override { return next_ < batches_.size() ? batches_[next_++] : Batch{}; }

 private:
  const std::vector<Batch>& batches_;
  std::size_t next_ = 0;
};

// How a failure of the output itself (a full disk, say) is reported: as a
// failure of the format's writer.
TransporterError writer_error(Format format, const arrow::Status& status) {
  return format_entry(format).writer_error(status);
}

// Output in memory gathered in pieces of 4 MiB, handed out as they are or
// joined once at the end: a large output is not copied again each time it
// outgrows its buffer.
class PiecesOutput final : public arrow::io::OutputStream {
 public:
  // A write that would take the output past `limit` bytes fails.
  explicit PiecesOutput(std::size_t limit) : limit_(limit) {}

  arrow::Status Write(const void* data, int64_t size) override {
    ARROW_RETURN_NOT_OK(admit(size));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
      if (pieces_.empty() || pieces_.back().used == pieces_.back().bytes->size()) {
        ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> piece, arrow::AllocateBuffer(std::max(size, kPiece)));
        pieces_.push_back(Piece{piece, 0});
      }
      Piece& piece = pieces_.back();
      const int64_t n = std::min(size, piece.bytes->size() - piece.used);
      std::memcpy(piece.bytes->mutable_data() + piece.used, bytes, static_cast<std::size_t>(n));
      piece.used += n;
      bytes += n;
      size -= n;
      size_ += n;
    }
    return arrow::Status::OK();
  }
  // A buffer of a piece's size or more becomes a piece as it is, not copied
  // (the Parquet writer's encoded row groups), and so does one of 64 KiB or
  // more that is no slice of a larger one (the text of a batch, which the
  // CSV and NDJSON targets hand over); it must not change afterwards.
  arrow::Status Write(const std::shared_ptr<arrow::Buffer>& data) override {
    if (data->size() < kPiece && (data->size() < kWholeBuffer || data->parent()))
      return Write(data->data(), data->size());
    ARROW_RETURN_NOT_OK(admit(data->size()));
    pieces_.push_back(Piece{data, data->size()});
    size_ += data->size();
    return arrow::Status::OK();
  }
  arrow::Status Flush() override { return arrow::Status::OK(); }
  arrow::Status Close() override {
    closed_ = true;
    return arrow::Status::OK();
  }
  arrow::Result<int64_t> Tell() const override { return size_; }
  bool closed() const override { return closed_; }
  bool passed_limit() const { return passed_limit_; }

  // Everything written, in the pieces it was gathered in, in order.
  arrow::BufferVector TakePieces() {
    arrow::BufferVector pieces;
    pieces.reserve(pieces_.size());
    for (auto& piece : pieces_) {
      if (piece.used == 0) continue;
      pieces.push_back(piece.used == piece.bytes->size() ? std::move(piece.bytes)
                                                         : arrow::SliceBuffer(std::move(piece.bytes), 0, piece.used));
    }
    pieces_.clear();
    return pieces;
  }

  // Everything written, in one buffer; each piece is let go of once copied.
  arrow::Result<std::shared_ptr<arrow::Buffer>> Finish() {
    if (pieces_.size() == 1) return arrow::SliceBuffer(pieces_.front().bytes, 0, pieces_.front().used);
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> whole, arrow::AllocateBuffer(size_));
    int64_t at = 0;
    for (auto& piece : pieces_) {
      std::memcpy(whole->mutable_data() + at, piece.bytes->data(), static_cast<std::size_t>(piece.used));
      at += piece.used;
      piece.bytes.reset();
    }
    pieces_.clear();
    return whole;
  }

 private:
  static constexpr int64_t kPiece = int64_t{4} << 20;
  static constexpr int64_t kWholeBuffer = int64_t{64} << 10;

  arrow::Status admit(int64_t size) {
    if (static_cast<std::uint64_t>(size) > limit_ - static_cast<std::uint64_t>(size_)) {
      passed_limit_ = true;
      return arrow::Status::CapacityError("the output would pass ", limit_, " bytes in memory");
    }
    return arrow::Status::OK();
  }

  struct Piece {
    std::shared_ptr<arrow::Buffer> bytes;
    int64_t used = 0;
  };
  std::uint64_t limit_;
  std::vector<Piece> pieces_;  // all full but the last
  int64_t size_ = 0;
  bool closed_ = false;
  bool passed_limit_ = false;
};

// The compressed bytes, appended to pieces in memory.
class IntoPieces final : public transporter::ByteWriter {
 public:
  explicit IntoPieces(PiecesOutput& pieces) : pieces_(pieces) {}
  Status write(const char* data, std::size_t size) override {
    const arrow::Status written = pieces_.Write(data, static_cast<int64_t>(size));
    if (!written.ok()) return TransporterError::Io{IoError{IoKind::OutOfMemory, written.ToString()}};
    return {};
  }
  Status flush() override { return {}; }
  Status shutdown() override { return {}; }
  void abort() override {}

 private:
  PiecesOutput& pieces_;
};

// Output in memory compressed as it is written (see encode_pieces_within):
// a write that would take the bytes written, before compression, past
// `limit` fails. Tell() counts the bytes before compression, as the writers
// expect. Close() ends the compressed stream.
class CompressedPieces final : public arrow::io::OutputStream {
 public:
  CompressedPieces(Codec codec, std::size_t limit)
      : limit_(limit), out_(std::make_unique<transporter::compression::CompressingWriter>(into_, codec)) {}

  using arrow::io::OutputStream::Write;
  arrow::Status Write(const void* data, int64_t size) override {
    if (!out_.closed() && static_cast<std::uint64_t>(size) > limit_ - static_cast<std::uint64_t>(*out_.Tell())) {
      passed_limit_ = true;
      return arrow::Status::CapacityError("the output would pass ", limit_, " bytes in memory");
    }
    return out_.Write(data, size);
  }
  // No flush point: it would only cut the compressed stream short.
  arrow::Status Flush() override { return arrow::Status::OK(); }
  arrow::Status Close() override { return out_.Close(); }
  arrow::Result<int64_t> Tell() const override { return out_.Tell(); }
  bool closed() const override { return out_.closed(); }
  bool passed_limit() const { return passed_limit_; }
  // The compressed stream, once closed.
  arrow::BufferVector TakePieces() { return pieces_.TakePieces(); }

 private:
  std::uint64_t limit_;
  PiecesOutput pieces_{std::numeric_limits<std::size_t>::max()};
  IntoPieces into_{pieces_};
  ArrowOutput out_;
  bool passed_limit_ = false;
};

// A writer over `sink`; a read-only format fails with UnsupportedTarget.
Result<std::unique_ptr<Target>> open_target(Format format, const std::shared_ptr<arrow::Schema>& schema, Sink sink,
                                            const EncodeOptions& options, bool in_memory) {
  const auto open = format_entry(format).open_target;
  if (!open) return TransporterError::UnsupportedTarget{format};
  return open(schema, std::move(sink), options, in_memory);
}

// Writes every batch; after an error item the output is completed with what
// came before it, and the error returned.
Status write_all(Target& target, BatchIterator& batches) {
  for (;;) {
    auto item = batches.next();
    if (!item.ok()) {
      (void)target.finish();
      return std::move(item).error();
    }
    if (!*item) return target.finish();
    QV_TRY_VOID(target.write(*item));
  }
}

// The output in memory, written to `sink` (a PiecesOutput or CompressedPieces),
// or null once it would pass its limit.
template <class Output>
Result<std::shared_ptr<Output>> encode_pieces(Format format, const std::shared_ptr<arrow::Schema>& schema,
                                              BatchIterator& batches, const EncodeOptions& options,
                                              std::shared_ptr<Output> sink) {
  QV_TRY(auto target, open_target(format, schema, sink, options, /*in_memory=*/true));
  const Status written = write_all(*target, batches);
  target.reset();
  if (sink->passed_limit()) return std::shared_ptr<Output>();
  QV_TRY_VOID(written);
  return sink;
}

}  // namespace

std::unique_ptr<BatchIterator> count_rows(std::unique_ptr<BatchIterator> batches, RowCounter rows) {
  return std::make_unique<CountedBatches>(std::move(batches), std::move(rows));
}

Status encode_file(Format format, const std::shared_ptr<arrow::Schema>& schema, BatchIterator& batches,
                   const std::string& path, const EncodeOptions& options, transporter::Writeback writeback,
                   Codec codec) {
  QV_TRY(auto file, transporter::WorkingFileWriter::create(path, writeback));
  std::unique_ptr<transporter::ByteWriter> writer = std::move(file);
  if (codec != Codec::None) {
    writer = std::make_unique<transporter::compression::CompressingWriter>(std::move(writer), codec);
  }
  auto sink = std::make_shared<ArrowOutput>(std::move(writer));
  auto target = open_target(format, schema, sink, options, /*in_memory=*/false);
  const Status written = target.ok() ? write_all(**target, batches) : Status(std::move(target).error());
  if (target.ok()) target->reset();
  if (codec != Codec::None && !written.ok()) {
    // A compressed file goes: dropped unclosed, the file is removed; closed
    // already (a Parquet writer completes its file), it is removed here.
    const bool closed = sink->closed();
    sink.reset();
    if (closed) ::unlink(path.c_str());
    return written;
  }
  // An uncompressed file keeps what was written, also after a failure.
  const arrow::Status closed = sink->Close();
  if (!written.ok()) return written;
  if (!closed.ok()) return writer_error(format, closed);
  return {};
}

Result<std::shared_ptr<arrow::Buffer>> encode_batches(Format format, const std::shared_ptr<arrow::Schema>& schema,
                                                      BatchIterator& batches, const EncodeOptions& options) {
  QV_TRY(auto sink, encode_pieces(format, schema, batches, options,
                                  std::make_shared<PiecesOutput>(std::numeric_limits<std::size_t>::max())));
  auto bytes = sink->Finish();
  if (!bytes.ok()) return writer_error(format, bytes.status());
  return std::move(bytes).ValueUnsafe();
}

Result<std::optional<arrow::BufferVector>> encode_pieces_within(Format format,
                                                                const std::shared_ptr<arrow::Schema>& schema,
                                                                BatchIterator& batches, const EncodeOptions& options,
                                                                std::size_t limit, Codec codec) {
  if (codec == Codec::None) {
    QV_TRY(auto sink, encode_pieces(format, schema, batches, options, std::make_shared<PiecesOutput>(limit)));
    if (!sink) return std::optional<arrow::BufferVector>();
    return std::optional<arrow::BufferVector>(sink->TakePieces());
  }
  QV_TRY(auto sink, encode_pieces(format, schema, batches, options, std::make_shared<CompressedPieces>(codec, limit)));
  if (!sink) return std::optional<arrow::BufferVector>();
  if (const arrow::Status closed = sink->Close(); !closed.ok()) return writer_error(format, closed);
  return std::optional<arrow::BufferVector>(sink->TakePieces());
}

Result<std::shared_ptr<arrow::Buffer>> encode_batches(Format format, const std::shared_ptr<arrow::Schema>& schema,
                                                      const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                                                      const EncodeOptions& options) {
  ListedBatches listed(batches);
  return encode_batches(format, schema, listed, options);
}

}  // namespace qv_zederud::ruzezivadev2::format::dispatch
