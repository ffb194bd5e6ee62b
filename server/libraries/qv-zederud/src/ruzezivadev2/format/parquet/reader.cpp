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

bool has_dictionary(const arrow::DataType& type) {
  if (type.id() == arrow::Type::DICTIONARY) return true;
  for (const auto& child : type.fields())
    if (has_dictionary(*child->type())) return true;
  return false;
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
  // Arrow's reader takes dictionary indices from the file as they are: a
  // damaged file gives indices past the dictionary, which every later reader
  // of the batch would follow out of bounds.
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    ARROW_RETURN_NOT_OK(batches_->ReadNext(batch));
    if (*batch == nullptr) return arrow::Status::OK();
    for (int i = 0; i < (*batch)->num_columns(); ++i) {
      if (!has_dictionary(*(*batch)->schema()->field(i)->type())) continue;
      if (auto valid = (*batch)->column(i)->ValidateFull(); !valid.ok())
        return arrow::Status::Invalid("column ", (*batch)->schema()->field(i)->name(), ": ", valid.message());
    }
    return arrow::Status::OK();
  }

 private:
  std::unique_ptr<FileReader> file_;
  std::unique_ptr<arrow::RecordBatchReader> batches_;
};

Result<std::unique_ptr<FileReader>> open_reader(std::shared_ptr<arrow::io::RandomAccessFile> input,
                                                std::size_t batch_size) {
  try {
    ::parquet::arrow::FileReaderBuilder builder;
    if (auto opened = builder.Open(std::move(input)); !opened.ok()) return parquet_error(opened);
    // Columns are decoded in parallel on Arrow's CPU pool.
    ::parquet::ArrowReaderProperties properties(/*use_threads=*/true);
    properties.set_batch_size(static_cast<int64_t>(std::max<std::size_t>(batch_size, 1)));
    auto reader = builder.properties(properties)->Build();
    if (!reader.ok()) return parquet_error(reader.status());
    return *std::move(reader);
  } catch (const std::exception& e) {
    return TransporterError::Parquet{e.what()};
  }
}

Result<BatchStream> stream(std::shared_ptr<arrow::io::RandomAccessFile> input,
                           const std::optional<std::vector<int>>& row_groups, std::size_t batch_size) {
  QV_TRY(auto file, open_reader(std::move(input), batch_size));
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
  return stream(std::move(file), std::nullopt, batch_size);
}

Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size) {
  return stream(buffer_stream(std::move(bytes)), std::nullopt, batch_size);
}

Result<int> row_group_count(std::shared_ptr<arrow::Buffer> bytes) {
  QV_TRY(auto file, open_reader(buffer_stream(std::move(bytes)), 1));
  return file->num_row_groups();
}

Result<BatchStream> decode_row_groups(std::shared_ptr<arrow::Buffer> bytes, const std::vector<int>& row_groups,
                                      std::size_t batch_size) {
  return stream(buffer_stream(std::move(bytes)), row_groups, batch_size);
}

}  // namespace qv_zederud::ruzezivadev2::format::parquet
