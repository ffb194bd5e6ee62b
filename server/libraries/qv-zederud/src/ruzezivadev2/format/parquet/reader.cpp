#include "ruzezivadev2/format/parquet/reader.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <optional>
#include <utility>

#include <arrow/io/interfaces.h>
#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/memory_pool.h>
#include <arrow/util/byte_size.h>
#include <fmt/format.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>
#include <parquet/size_statistics.h>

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

// Parquet's own buffers (pages read and decompressed, dictionaries) come from
// this pool, which refuses any one of them past kMaxPageBytes: a page is
// allocated at the uncompressed size its header states, so a page past the
// bound is refused before it is decompressed, however small it is stored.
class PagePool final : public arrow::MemoryPool {
 public:
  static PagePool* instance() {
    static PagePool pool;
    return &pool;
  }

  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    ARROW_RETURN_NOT_OK(check(size));
    return base_->Allocate(size, alignment, out);
  }
  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) override {
    ARROW_RETURN_NOT_OK(check(new_size));
    return base_->Reallocate(old_size, new_size, alignment, ptr);
  }
  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override { base_->Free(buffer, size, alignment); }
  void ReleaseUnused() override { base_->ReleaseUnused(); }
  int64_t bytes_allocated() const override { return base_->bytes_allocated(); }
  int64_t max_memory() const override { return base_->max_memory(); }
  int64_t total_bytes_allocated() const override { return base_->total_bytes_allocated(); }
  int64_t num_allocations() const override { return base_->num_allocations(); }
  std::string backend_name() const override { return base_->backend_name(); }

 private:
  static arrow::Status check(int64_t size) {
    if (size <= kMaxPageBytes) return arrow::Status::OK();
    return arrow::Status::CapacityError("a page states ", size, " bytes uncompressed, more than the limit of ",
                                        kMaxPageBytes);
  }

  arrow::MemoryPool* base_ = arrow::default_memory_pool();
};

// Bytes `group` takes once decoded, by what its metadata states: the pages'
// uncompressed sizes, or the text's own size where a dictionary stores it
// once for many rows and the writer recorded it.
double stated_bytes(const ::parquet::RowGroupMetaData& group) {
  double bytes = 0;
  for (int i = 0; i < group.num_columns(); ++i) {
    const auto column = group.ColumnChunk(i);
    auto chunk = static_cast<double>(column->total_uncompressed_size());
    if (const auto sizes = column->size_statistics(); sizes && sizes->unencoded_byte_array_data_bytes)
      chunk = std::max(chunk, static_cast<double>(*sizes->unencoded_byte_array_data_bytes));
    bytes += chunk;
  }
  return std::max(bytes, static_cast<double>(group.total_byte_size()));
}

double stated_bytes_per_row(const ::parquet::RowGroupMetaData& group) {
  if (group.num_rows() <= 0) return 0;
  return stated_bytes(group) / static_cast<double>(group.num_rows());
}

// Refuses, before anything is decoded, a row group of `groups` whose rows
// take more than `max_row_bytes` each by what its metadata states: a batch
// holds one row at least.
Status check_row_sizes(const ::parquet::FileMetaData& footer, const std::vector<int>& groups,
                       std::int64_t max_row_bytes) {
  for (const int index : groups) {
    const auto group = footer.RowGroup(index);
    const double row_bytes = stated_bytes_per_row(*group);
    if (row_bytes > static_cast<double>(max_row_bytes))
      return TransporterError::Parquet{fmt::format(
          "row group {} states {:.0f} bytes decoded for {} row{}: {:.0f} a row, more than the limit of {}", index,
          stated_bytes(*group), group->num_rows(), group->num_rows() == 1 ? "" : "s", row_bytes, max_row_bytes)};
  }
  return {};
}

// The listed row groups in batches of at most `batch_size` rows and, as far
// as the sizes stated in the file and those of the batches just read tell, of
// at most kBatchBytes.
class RowGroupBatches final : public arrow::RecordBatchReader {
 public:
  RowGroupBatches(std::unique_ptr<FileReader> file, std::shared_ptr<arrow::Schema> schema, std::vector<int> row_groups,
                  int64_t batch_size)
      : file_(std::move(file)),
        schema_(std::move(schema)),
        row_groups_(std::move(row_groups)),
        batch_size_(batch_size) {}
  ~RowGroupBatches() override {
    batches_.reset();  // before the file reader
  }

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  // Arrow's reader takes dictionary indices and decimals from the file as
  // they are: a damaged file gives indices past the dictionary, which every
  // later reader of the batch would follow out of bounds, and decimals with
  // more digits than their precision, which every writer would pass on as
  // other numbers (a decimal(9, 2) holding 1459617915 as 14596179.15).
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    for (;;) {
      if (!batches_) {
        if (next_group_ == row_groups_.size()) {
          *batch = nullptr;
          return arrow::Status::OK();
        }
        ARROW_RETURN_NOT_OK(open_run());
      }
      ARROW_RETURN_NOT_OK(batches_->ReadNext(batch));
      if (*batch != nullptr) break;
      batches_.reset();
    }
    // The readers of a run hold its pages and dictionaries: they go with its
    // last rows, not once the writer has taken them and asks for more.
    run_rows_ -= (*batch)->num_rows();
    if (run_rows_ <= 0) batches_.reset();
    if (const auto rows = (*batch)->num_rows(); rows > 0) {
      auto bytes = arrow::util::ReferencedBufferSize(**batch);
      if (bytes.ok()) row_bytes_ = std::max(row_bytes_, static_cast<double>(*bytes) / static_cast<double>(rows));
    }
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
  // Rows of a batch of row group `index` whose rows take at least `row_bytes`.
  int64_t batch_rows(int index, double row_bytes) const {
    row_bytes = std::max(row_bytes, stated_bytes_per_row(*file_->parquet_reader()->metadata()->RowGroup(index)));
    if (row_bytes * static_cast<double>(batch_size_) <= static_cast<double>(kBatchBytes)) return batch_size_;
    return std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(kBatchBytes) / row_bytes));
  }

  // Reads the next row groups that take batches of the same rows as one, so
  // that batches go on across them as Arrow's reader makes them.
  arrow::Status open_run() {
    const int64_t rows = batch_rows(row_groups_[next_group_], std::exchange(row_bytes_, 0.0));
    std::vector<int> run{row_groups_[next_group_++]};
    while (next_group_ < row_groups_.size() && batch_rows(row_groups_[next_group_], 0) == rows)
      run.push_back(row_groups_[next_group_++]);
    file_->set_batch_size(rows);
    const auto& footer = *file_->parquet_reader()->metadata();
    run_rows_ = 0;
    for (const int group : run) run_rows_ += footer.RowGroup(group)->num_rows();
    ARROW_ASSIGN_OR_RAISE(batches_, file_->GetRecordBatchReader(run));
    return arrow::Status::OK();
  }

  std::unique_ptr<FileReader> file_;
  std::shared_ptr<arrow::Schema> schema_;
  const std::vector<int> row_groups_;
  const int64_t batch_size_;
  std::size_t next_group_ = 0;
  std::unique_ptr<arrow::RecordBatchReader> batches_;  // of the row groups being read
  int64_t run_rows_ = 0;                               // of those, not yet read
  double row_bytes_ = 0;                               // the most bytes a row of those took
};

// Where the bytes are read from.
enum class Source {
  // In memory: pre-buffered column chunks are slices of the buffer, nothing is
  // copied.
  Memory,
  // A local file: pre-buffering would read the column chunks of every row
  // group ahead and keep them until the end (memory as large as the file), so
  // each chunk is read as its row group is decoded, kFileReadBytes at a time:
  // read whole, the chunks of a row group of a 4 GiB snappy file took 83 MiB
  // (Parquet to CSV peaked at 381-446 MiB, read in pieces at 253). A page
  // takes what was read of it out of that buffer and reads the rest into its
  // own, so the smaller the buffer, the less is copied.
  File,
};

constexpr int64_t kFileReadBytes = int64_t{64} << 10;

// The columns of a batch are decoded in parallel on Arrow's CPU pool, from a
// file as from memory; `footer`, when given, is the file's, already read.
// (A batch still waits for its slowest column, a long text most often: a
// file's row groups are also decoded several at once, see
// decode_file_row_groups.)
Result<std::unique_ptr<FileReader>> open_reader(std::shared_ptr<arrow::io::RandomAccessFile> input,
                                                std::size_t batch_size, Source source,
                                                std::shared_ptr<::parquet::FileMetaData> footer = nullptr) {
  try {
    ::parquet::arrow::FileReaderBuilder builder;
    ::parquet::ReaderProperties read(PagePool::instance());
    if (source == Source::File) {
      read.enable_buffered_stream();
      read.set_buffer_size(kFileReadBytes);
    }
    if (auto opened = builder.Open(std::move(input), read, std::move(footer)); !opened.ok())
      return parquet_error(opened);
    ::parquet::ArrowReaderProperties properties(/*use_threads=*/true);
    properties.set_batch_size(static_cast<int64_t>(std::max<std::size_t>(batch_size, 1)));
    properties.set_pre_buffer(source == Source::Memory);
    // UUID and JSON columns by their logical types, also in files written
    // without pyarrow's stored schema
    properties.set_arrow_extensions_enabled(true);
    auto reader = builder.properties(properties)->Build();
    if (!reader.ok()) return parquet_error(reader.status());
    return *std::move(reader);
  } catch (const std::exception& e) {
    return TransporterError::Parquet{e.what()};
  }
}

Result<BatchStream> stream(std::shared_ptr<arrow::io::RandomAccessFile> input,
                           const std::optional<std::vector<int>>& row_groups, std::size_t batch_size, Source source,
                           std::int64_t max_row_bytes, std::shared_ptr<::parquet::FileMetaData> footer = nullptr) {
  QV_TRY(auto file, open_reader(std::move(input), batch_size, source, std::move(footer)));
  try {
    std::shared_ptr<arrow::Schema> schema;
    if (auto read = file->GetSchema(&schema); !read.ok()) return parquet_error(read);
    std::vector<int> groups;
    if (row_groups) {
      for (const int group : *row_groups)
        if (group < 0 || group >= file->num_row_groups())
          return TransporterError::Parquet{
              fmt::format("row group {} out of range: the file has {}", group, file->num_row_groups())};
      groups = *row_groups;
    } else {
      for (int group = 0; group < file->num_row_groups(); ++group) groups.push_back(group);
    }
    QV_TRY_VOID(check_row_sizes(*file->parquet_reader()->metadata(), groups, max_row_bytes));
    auto reader = std::make_shared<RowGroupBatches>(std::move(file), schema, std::move(groups),
                                                    static_cast<int64_t>(std::max<std::size_t>(batch_size, 1)));
    return BatchStream{std::move(schema), std::make_unique<ArrowBatches>(std::move(reader), batch_size)};
  } catch (const std::exception& e) {
    return TransporterError::Parquet{e.what()};
  }
}

}  // namespace

Result<BatchStream> decode_file(const std::string& path, std::size_t batch_size) {
  QV_TRY(auto file, open_file(path));
  return stream(std::move(file), std::nullopt, batch_size, Source::File, kMaxRowBytes);
}

Result<Pieces> decode_file_row_groups(const std::string& path, std::size_t batch_size) {
  QV_TRY(auto file, open_file(path));
  QV_TRY(auto reader, open_reader(std::move(file), batch_size, Source::File));
  Pieces pieces;
  try {
    if (auto read = reader->GetSchema(&pieces.schema); !read.ok()) return parquet_error(read);
    std::shared_ptr<::parquet::FileMetaData> footer = reader->parquet_reader()->metadata();
    std::vector<int> groups(static_cast<std::size_t>(reader->num_row_groups()));
    std::iota(groups.begin(), groups.end(), 0);
    QV_TRY_VOID(check_row_sizes(*footer, groups, kMaxRowBytes));
    for (const int group : groups) {
      pieces.open.push_back([path, batch_size, footer, group]() -> Result<BatchStream> {
        QV_TRY(auto file, open_file(path));
        return stream(std::move(file), std::vector<int>{group}, batch_size, Source::File, kMaxRowBytes, footer);
      });
    }
  } catch (const std::exception& e) {
    return TransporterError::Parquet{e.what()};
  }
  return pieces;
}

Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size,
                                 std::int64_t max_row_bytes) {
  return stream(buffer_stream(std::move(bytes)), std::nullopt, batch_size, Source::Memory, max_row_bytes);
}

Result<int> row_group_count(std::shared_ptr<arrow::Buffer> bytes) {
  QV_TRY(auto file, open_reader(buffer_stream(std::move(bytes)), 1, Source::Memory));
  return file->num_row_groups();
}

Result<BatchStream> decode_row_groups(std::shared_ptr<arrow::Buffer> bytes, const std::vector<int>& row_groups,
                                      std::size_t batch_size) {
  return stream(buffer_stream(std::move(bytes)), row_groups, batch_size, Source::Memory, kMaxRowBytes);
}

}  // namespace qv_zederud::ruzezivadev2::format::parquet
