#include "ruzezivadev2/format/parquet/reader.h"

#include <algorithm>
#include <exception>
#include <optional>

#include <arrow/io/interfaces.h>
#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>
#include <parquet/properties.h>

#include "ruzezivadev2/format/batches.h"
#include "ruzezivadev2/format/streams.h"

namespace qv_zederud::ruzezivadev2::format::parquet {
namespace {

using FileReader = ::parquet::arrow::FileReader;

TransporterError parquet_error(const arrow::Status& status) { return TransporterError::Parquet{status.message()}; }

// Whether `type` or a type nested in it has the id `id`.
bool holds(const arrow::DataType& type, bool (*id)(arrow::Type::type)) {
  if (id(type.id())) return true;
  for (const auto& child : type.fields())
    if (holds(*child->type(), id)) return true;
  return false;
}

bool is_dictionary(arrow::Type::type id) { return id == arrow::Type::DICTIONARY; }

// Checks the decimals in `array` against their precision, leaving the rest
// (text that is not UTF-8 is passed on as stored) unchecked.
arrow::Status check_decimals(const arrow::Array& array) {
  const auto& type = *array.type();
  if (arrow::is_decimal(type.id())) return array.ValidateFull();
  switch (type.id()) {
    case arrow::Type::STRUCT: {
      const auto& record = static_cast<const arrow::StructArray&>(array);
      for (int i = 0; i < record.num_fields(); ++i) ARROW_RETURN_NOT_OK(check_decimals(*record.field(i)));
      return arrow::Status::OK();
    }
    case arrow::Type::LIST:
    case arrow::Type::MAP: return check_decimals(*static_cast<const arrow::ListArray&>(array).values());
    case arrow::Type::LARGE_LIST: return check_decimals(*static_cast<const arrow::LargeListArray&>(array).values());
    case arrow::Type::FIXED_SIZE_LIST:
      return check_decimals(*static_cast<const arrow::FixedSizeListArray&>(array).values());
    case arrow::Type::DICTIONARY:
      return check_decimals(*static_cast<const arrow::DictionaryArray&>(array).dictionary());
    default: return arrow::Status::OK();
  }
}

// Arrow's batch reader together with the file reader it needs alive.
class RowGroupBatches final : public arrow::RecordBatchReader {
 public:
  RowGroupBatches(std::unique_ptr<FileReader> file, std::unique_ptr<arrow::RecordBatchReader> batches)
      : file_(std::move(file)), batches_(std::move(batches)) {}
  ~RowGroupBatches() override {
    batches_.reset();  // before the file reader
  }

  std::shared_ptr<arrow::Schema> schema() const override { return batches_->schema(); }
  // Arrow's reader takes dictionary indices and decimals from the file as
  // they are: a damaged file gives indices past the dictionary, which every
  // later reader of the batch would follow out of bounds, and decimals with
  // more digits than their precision, which every writer would pass on as
  // other numbers (a decimal(9, 2) holding 1459617915 as 14596179.15).
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    ARROW_RETURN_NOT_OK(batches_->ReadNext(batch));
    if (*batch == nullptr) return arrow::Status::OK();
    for (int i = 0; i < (*batch)->num_columns(); ++i) {
      const auto& type = *(*batch)->schema()->field(i)->type();
      arrow::Status valid;
      if (holds(type, is_dictionary)) valid = (*batch)->column(i)->ValidateFull();
      if (valid.ok() && holds(type, arrow::is_decimal)) valid = check_decimals(*(*batch)->column(i));
      if (!valid.ok())
        return arrow::Status::Invalid("column ", (*batch)->schema()->field(i)->name(), ": ", valid.message());
    }
    return arrow::Status::OK();
  }

 private:
  std::unique_ptr<FileReader> file_;
  std::unique_ptr<arrow::RecordBatchReader> batches_;
};

// Where the bytes are read from.
enum class Source {
  // In memory: pre-buffered column chunks are slices of the buffer, nothing is
  // copied.
  Memory,
  // A local file: pre-buffering would read the column chunks of every row
  // group ahead and keep them until the end (memory as large as the file), so
  // each chunk is read when its row group is decoded.
  File,
};

// The columns of a batch are decoded in parallel on Arrow's CPU pool, from a
// file as from memory. From a file read ahead of its writer
// (convert::read_ahead) they once were decoded one after the other on the
// reading thread, which then bounded the conversion: Parquet (snappy) to CSV,
// 4 GiB, kept that thread busy 20 of 22 s.
Result<std::unique_ptr<FileReader>> open_reader(std::shared_ptr<arrow::io::RandomAccessFile> input,
                                                std::size_t batch_size, Source source) {
  try {
    ::parquet::arrow::FileReaderBuilder builder;
    if (auto opened = builder.Open(std::move(input)); !opened.ok()) return parquet_error(opened);
    ::parquet::ArrowReaderProperties properties(/*use_threads=*/true);
    properties.set_batch_size(static_cast<int64_t>(std::max<std::size_t>(batch_size, 1)));
    properties.set_pre_buffer(source == Source::Memory);
    auto reader = builder.properties(properties)->Build();
    if (!reader.ok()) return parquet_error(reader.status());
    return *std::move(reader);
  } catch (const std::exception& e) {
    return TransporterError::Parquet{e.what()};
  }
}

Result<BatchStream> stream(std::shared_ptr<arrow::io::RandomAccessFile> input,
                           const std::optional<std::vector<int>>& row_groups, std::size_t batch_size, Source source) {
  QV_TRY(auto file, open_reader(std::move(input), batch_size, source));
  try {
    auto batches = row_groups ? file->GetRecordBatchReader(*row_groups) : file->GetRecordBatchReader();
    if (!batches.ok()) return parquet_error(batches.status());
    auto reader = std::make_shared<RowGroupBatches>(std::move(file), *std::move(batches));
    auto schema = reader->schema();
    return BatchStream{std::move(schema), std::make_unique<ArrowBatches>(std::move(reader), batch_size)};
  } catch (const std::exception& e) {
    return TransporterError::Parquet{e.what()};
  }
}

}  // namespace

Result<BatchStream> decode_file(const std::string& path, std::size_t batch_size) {
  QV_TRY(auto file, open_file(path));
  return stream(std::move(file), std::nullopt, batch_size, Source::File);
}

Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size) {
  return stream(buffer_stream(std::move(bytes)), std::nullopt, batch_size, Source::Memory);
}

Result<int> row_group_count(std::shared_ptr<arrow::Buffer> bytes) {
  QV_TRY(auto file, open_reader(buffer_stream(std::move(bytes)), 1, Source::Memory));
  return file->num_row_groups();
}

Result<BatchStream> decode_row_groups(std::shared_ptr<arrow::Buffer> bytes, const std::vector<int>& row_groups,
                                      std::size_t batch_size) {
  return stream(buffer_stream(std::move(bytes)), row_groups, batch_size, Source::Memory);
}

}  // namespace qv_zederud::ruzezivadev2::format::parquet
