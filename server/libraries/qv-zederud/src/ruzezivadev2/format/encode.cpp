#include "ruzezivadev2/format/encode.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <arrow/compute/cast.h>
#include <arrow/compute/initialize.h>
#include <arrow/buffer.h>
#include <arrow/io/memory.h>
#include <arrow/record_batch.h>
#include <arrow/util/byte_size.h>
#include <arrow/type.h>
#include <arrow/util/thread_pool.h>
#include <fmt/format.h>

#include "ruzezivadev2/format/arrow_streams.h"
#include "ruzezivadev2/format/avro/writer.h"
#include "ruzezivadev2/format/csv/writer.h"
#include "ruzezivadev2/format/entries.h"
#include "ruzezivadev2/format/ndjson/writer.h"
#include "ruzezivadev2/format/parquet/writer.h"
#include "ruzezivadev2/format/value_text.h"
#include "transporter/executor.h"
#include "transporter/file_streams.h"

namespace qv_zederud::ruzezivadev2::format {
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
  return format_entries(format).writer_error(status);
}

// Output in memory gathered in pieces of 4 MiB and joined once at the end: a
// large output is not copied again each time it outgrows its buffer.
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
  // (the Parquet writer's encoded row groups); it must not change afterwards.
  arrow::Status Write(const std::shared_ptr<arrow::Buffer>& data) override {
    if (data->size() < kPiece) return Write(data->data(), data->size());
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

// The text of one batch, made on its own: the header goes with the first
// batch, and row numbers in messages count the rows of the batches before.
using Render = std::function<Result<std::shared_ptr<arrow::Buffer>>(const arrow::RecordBatch& batch, bool first,
                                                                    std::uint64_t rows_before)>;

template <class Writer, class... Args>
Result<std::shared_ptr<arrow::Buffer>> text_of(const arrow::RecordBatch& batch, Args... args) {
  auto text = arrow::io::BufferOutputStream::Create();
  if (!text.ok()) return TransporterError::Arrow{text.status().ToString()};
  Writer writer(**text, args...);
  QV_TRY_VOID(writer.write(batch));
  QV_TRY_VOID(writer.flush());
  auto bytes = (*text)->Finish();
  if (!bytes.ok()) return TransporterError::Arrow{bytes.status().ToString()};
  return *std::move(bytes);
}

Render csv_text(const CsvTargetOptions& options) {
  return [=](const arrow::RecordBatch& batch, bool first, std::uint64_t rows_before) {
    return text_of<csv::Writer>(batch, options.has_header && first, options.delimiter, rows_before);
  };
}

Render ndjson_text() {
  return [](const arrow::RecordBatch& batch, bool, std::uint64_t rows_before) {
    return text_of<ndjson::Writer>(batch, rows_before);
  };
}

// CSV and NDJSON: batches become text on the CPU pool, several at a time
// (one per processor, and while they hold at most kTextBatchBytes: batches of
// large values are few at once), and the texts are written in batch order. The first failure, in batch
// order, ends the writing; the texts of later batches are dropped, and the
// target waits for those being made when it goes.
// `header`: the schema whose header a CSV target writes when no batch comes.
class TextTarget final : public Target {
 public:
  TextTarget(Sink sink, Render render, std::shared_ptr<arrow::Schema> header = nullptr)
      : sink_(std::move(sink)), render_(std::move(render)), header_(std::move(header)) {}
  ~TextTarget() override {
    for (auto& pending : pending_) pending.text.cancel();
  }

  Status write(const Batch& batch) override {
    auto render = [render = render_, batch, first = batches_ == 0, rows_before = rows_] {
      return guarded([&]() -> Result<std::shared_ptr<arrow::Buffer>> {
        QV_TRY(auto normalised, to_utc_offset(batch));
        return render(*normalised, first, rows_before);
      });
    };
    ++batches_;
    rows_ += static_cast<std::uint64_t>(batch->num_rows());
    const auto bytes = arrow::util::ReferencedBufferSize(*batch);
    pending_.push_back({transporter::executor::Task<Text>(transporter::executor::Pool::Cpu, std::move(render)),
                        bytes.ok() ? *bytes : 0});
    pending_bytes_ += pending_.back().bytes;
    while (pending_.size() > in_flight() || (pending_.size() > 1 && pending_bytes_ > kTextBatchBytes))
      QV_TRY_VOID(write_next());
    return {};
  }

  Status finish() override {
    if (batches_ == 0 && header_) {
      auto empty = arrow::RecordBatch::MakeEmpty(header_);
      if (!empty.ok()) return TransporterError::Arrow{empty.status().ToString()};
      QV_TRY_VOID(write(*empty));
    }
    while (!pending_.empty()) QV_TRY_VOID(write_next());
    return {};
  }

 private:
  using Text = Result<std::shared_ptr<arrow::Buffer>>;

  static Text guarded(const std::function<Text()>& work) {
    try {
      return work();
    } catch (const std::exception& e) {
      return TransporterError::Arrow{e.what()};
    }
  }

  static std::size_t in_flight() {
    return static_cast<std::size_t>(std::max(arrow::internal::GetCpuThreadPool()->GetCapacity(), 1)) + 1;
  }

  Status write_next() {
    Text text = pending_.front().text.take();
    pending_bytes_ -= pending_.front().bytes;
    pending_.pop_front();
    QV_TRY(auto bytes, std::move(text));
    if (const arrow::Status written = sink_->Write(bytes); !written.ok())
      return TransporterError::Arrow{written.ToString()};
    return {};
  }

  Sink sink_;
  Render render_;
  std::shared_ptr<arrow::Schema> header_;
  static constexpr int64_t kTextBatchBytes = int64_t{64} << 20;
  struct Pending {
    transporter::executor::Task<Text> text;
    int64_t bytes;  // of its batch
  };
  std::deque<Pending> pending_;  // texts being made, in batch order
  int64_t pending_bytes_ = 0;
  std::uint64_t batches_ = 0;
  std::uint64_t rows_ = 0;
};

// The path of the first struct without fields in `field`, which Parquet
// cannot hold (it has no empty groups); nothing when there is none.
std::optional<std::string> empty_struct(const arrow::Field& field, const std::string& path) {
  const arrow::DataType& type = *field.type();
  if (type.id() == arrow::Type::STRUCT && type.num_fields() == 0) return path;
  for (const auto& child : type.fields()) {
    if (auto found = empty_struct(*child, path + "." + child->name())) return found;
  }
  return std::nullopt;
}

class ParquetTarget final : public Target {
 public:
  explicit ParquetTarget(std::unique_ptr<parquet::Writer> writer) : writer_(std::move(writer)) {}
  // A file without columns holds no rows: they would be counted but lost.
  Status write(const Batch& batch) override {
    if (batch->num_columns() == 0 && batch->num_rows() > 0)
      return TransporterError::Other{"a Parquet target cannot hold rows without columns: the source has no fields"};
    return writer_->write(batch);
  }
  Status finish() override { return writer_->close(); }

 private:
  std::unique_ptr<parquet::Writer> writer_;
};

// Avro writes its header when opened and one block per batch.
class AvroTarget final : public Target {
 public:
  static Result<std::unique_ptr<Target>> open(const arrow::Schema& schema, Sink sink) {
    auto write = [out = sink](const std::string& bytes) -> Status {
      const arrow::Status status = out->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      if (!status.ok()) return writer_error(Format::Avro, status);
      return {};
    };
    QV_TRY(auto writer, avro::ContainerWriter::open(schema, std::move(write)));
    return std::unique_ptr<Target>(new AvroTarget(std::move(writer)));
  }
  Status write(const Batch& batch) override { return writer_->write(*batch); }
  Status finish() override { return {}; }

 private:
  explicit AvroTarget(std::unique_ptr<avro::ContainerWriter> writer) : writer_(std::move(writer)) {}

  std::unique_ptr<avro::ContainerWriter> writer_;
};

template <class T, class... Args>
std::unique_ptr<Target> made(Args&&... args) {
  return std::make_unique<T>(std::forward<Args>(args)...);
}

// A writer over `sink`; a read-only format fails with UnsupportedTarget.
Result<std::unique_ptr<Target>> open_target(Format format, const std::shared_ptr<arrow::Schema>& schema, Sink sink,
                                            const EncodeOptions& options, bool in_memory) {
  const auto open = format_entries(format).open_target;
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

// The output in memory, or null once it would pass `limit` bytes.
Result<std::shared_ptr<arrow::Buffer>> encode_bounded(Format format, const std::shared_ptr<arrow::Schema>& schema,
                                                      BatchIterator& batches, const EncodeOptions& options,
                                                      std::size_t limit) {
  auto sink = std::make_shared<PiecesOutput>(limit);
  QV_TRY(auto target, open_target(format, schema, sink, options, /*in_memory=*/true));
  const Status written = write_all(*target, batches);
  target.reset();
  if (sink->passed_limit()) return std::shared_ptr<arrow::Buffer>();
  QV_TRY_VOID(written);
  auto bytes = sink->Finish();
  if (!bytes.ok()) return writer_error(format, bytes.status());
  return std::move(bytes).ValueUnsafe();
}

}  // namespace

Result<std::unique_ptr<Target>> open_parquet_target(const std::shared_ptr<arrow::Schema>& schema, Sink sink,
                                                    bool in_memory) {
  // Row groups cut into parts of their columns take an encoder per part at
  // once. In memory, where many conversions may run at once, only wide tables
  // are cut (one encoder per row group makes them slowest), and into three
  // parts at most: more parts cost memory there for little or no time.
  for (const auto& field : schema->fields()) {
    if (auto path = empty_struct(*field, field->name()))
      return TransporterError::Other{
          fmt::format("a Parquet target cannot hold column '{}': a struct without fields", *path)};
  }
  const auto split = in_memory ? parquet::ColumnSplit{.min_fields = 16, .max_parts = 3} : parquet::ColumnSplit{};
  QV_TRY(auto writer, parquet::Writer::open(schema, std::move(sink), 0, {}, split));
  return made<ParquetTarget>(std::move(writer));
}

Result<std::unique_ptr<Target>> open_csv_target(const std::shared_ptr<arrow::Schema>& schema, Sink sink,
                                                const CsvTargetOptions& options) {
  // Without rows, the header still says what the columns are.
  return made<TextTarget>(std::move(sink), csv_text(options),
                          options.has_header && schema->num_fields() > 0 ? schema : nullptr);
}

Result<std::unique_ptr<Target>> open_ndjson_target(Sink sink) {
  return made<TextTarget>(std::move(sink), ndjson_text());
}

Result<std::unique_ptr<Target>> open_avro_target(const std::shared_ptr<arrow::Schema>& schema, Sink sink) {
  return AvroTarget::open(*schema, std::move(sink));
}

std::unique_ptr<BatchIterator> count_rows(std::unique_ptr<BatchIterator> batches, RowCounter rows) {
  return std::make_unique<CountedBatches>(std::move(batches), std::move(rows));
}

Status encode_file(Format format, const std::shared_ptr<arrow::Schema>& schema, BatchIterator& batches,
                   const std::string& path, const EncodeOptions& options, transporter::Writeback writeback) {
  QV_TRY(auto file, transporter::WorkingFileWriter::create(path, writeback));
  const auto sink = std::make_shared<ArrowOutput>(std::move(file));
  // The file keeps what was written, also after a failure.
  auto target = open_target(format, schema, sink, options, /*in_memory=*/false);
  const Status written = target.ok() ? write_all(**target, batches) : Status(std::move(target).error());
  if (target.ok()) target->reset();
  const arrow::Status closed = sink->Close();
  if (!written.ok()) return written;
  if (!closed.ok()) return writer_error(format, closed);
  return {};
}

Result<std::shared_ptr<arrow::Buffer>> encode_batches(Format format, const std::shared_ptr<arrow::Schema>& schema,
                                                      BatchIterator& batches, const EncodeOptions& options) {
  return encode_bounded(format, schema, batches, options, std::numeric_limits<std::size_t>::max());
}

Result<std::optional<std::shared_ptr<arrow::Buffer>>> encode_batches_within(
    Format format, const std::shared_ptr<arrow::Schema>& schema, BatchIterator& batches, const EncodeOptions& options,
    std::size_t limit) {
  QV_TRY(std::shared_ptr<arrow::Buffer> bytes, encode_bounded(format, schema, batches, options, limit));
  if (!bytes) return std::optional<std::shared_ptr<arrow::Buffer>>();
  return std::optional<std::shared_ptr<arrow::Buffer>>(std::move(bytes));
}

Result<std::shared_ptr<arrow::Buffer>> encode_batches(Format format, const std::shared_ptr<arrow::Schema>& schema,
                                                      const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                                                      const EncodeOptions& options) {
  ListedBatches listed(batches);
  return encode_batches(format, schema, listed, options);
}

std::shared_ptr<arrow::DataType> utc_offset_type(const std::shared_ptr<arrow::DataType>& type) {
  if (type->id() != arrow::Type::TIMESTAMP) return nullptr;
  const auto& timestamp = static_cast<const arrow::TimestampType&>(*type);
  if (timestamp.timezone().empty() || timestamp.timezone() == kUtcOffset) return nullptr;
  return arrow::timestamp(timestamp.unit(), std::string(kUtcOffset));
}

Result<std::shared_ptr<arrow::RecordBatch>> to_utc_offset(const std::shared_ptr<arrow::RecordBatch>& batch) {
  const auto& schema = *batch->schema();
  arrow::FieldVector fields;
  bool changed = false;
  for (const auto& field : schema.fields()) {
    auto type = utc_offset_type(field->type());
    changed = changed || type != nullptr;
    fields.push_back(type ? field->WithType(type) : field);
  }
  if (!changed) return batch;

  static const arrow::Status compute_ready = arrow::compute::Initialize();
  if (!compute_ready.ok()) return TransporterError::Arrow{compute_ready.ToString()};
  arrow::ArrayVector columns;
  for (int c = 0; c < batch->num_columns(); ++c) {
    const auto& column = batch->column(c);
    if (column->type()->Equals(*fields[static_cast<std::size_t>(c)]->type())) {
      columns.push_back(column);
      continue;
    }
    auto cast =
        arrow::compute::Cast(*column, fields[static_cast<std::size_t>(c)]->type(), arrow::compute::CastOptions::Safe());
    if (!cast.ok()) return TransporterError::Arrow{cast.status().ToString()};
    columns.push_back(std::move(cast).ValueUnsafe());
  }
  return arrow::RecordBatch::Make(arrow::schema(std::move(fields), schema.metadata()), batch->num_rows(),
                                  std::move(columns));
}

}  // namespace qv_zederud::ruzezivadev2::format
