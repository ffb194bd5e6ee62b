#include "ruzezivadev2/format/parquet/writer.h"

#include <exception>

#include <arrow/io/interfaces.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <arrow/util/byte_size.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

namespace qv_zederud::ruzezivadev2::format::parquet {
namespace {

// The library reports through statuses, but may still throw from deep inside.
template <class F>
Status guarded(F&& step) {
  try {
    const arrow::Status status = step();
    if (!status.ok()) return TransporterError::Parquet{status.ToString()};
    return {};
  } catch (const std::exception& e) {
    return TransporterError::Parquet{e.what()};
  }
}

std::int64_t bytes_of(const arrow::RecordBatch& batch) {
  auto bytes = arrow::util::ReferencedBufferSize(batch);
  return bytes.ok() ? *bytes : 0;
}

}  // namespace

Writer::Writer(std::shared_ptr<arrow::Schema> schema, std::unique_ptr<::parquet::arrow::FileWriter> writer)
    : schema_(std::move(schema)),
      writer_(std::move(writer)),
      row_group_length_(::parquet::default_writer_properties()->max_row_group_length()) {}

Writer::~Writer() = default;

Result<std::unique_ptr<Writer>> Writer::open(const std::shared_ptr<arrow::Schema>& schema,
                                             std::shared_ptr<arrow::io::OutputStream> sink) {
  std::unique_ptr<::parquet::arrow::FileWriter> writer;
  QV_TRY_VOID(guarded([&] {
    auto arrow_properties = ::parquet::ArrowWriterProperties::Builder().store_schema()->build();
    auto opened = ::parquet::arrow::FileWriter::Open(*schema, arrow::default_memory_pool(), std::move(sink),
                                                     ::parquet::default_writer_properties(), arrow_properties);
    if (!opened.ok()) return opened.status();
    writer = std::move(opened).ValueUnsafe();
    return arrow::Status::OK();
  }));
  return std::unique_ptr<Writer>(new Writer(schema, std::move(writer)));
}

Status Writer::write(const std::shared_ptr<arrow::RecordBatch>& batch) {
  if (!batch->schema()->Equals(*schema_, false)) {
    return TransporterError::Parquet{"a batch does not have the schema of the file: " + batch->schema()->ToString()};
  }
  if (batch->num_rows() == 0) return {};
  held_.push_back(batch);
  held_rows_ += batch->num_rows();
  held_bytes_ += bytes_of(*batch);
  while (held_rows_ >= row_group_length_) QV_TRY_VOID(write_row_group(row_group_length_));
  if (held_bytes_ >= kMaxHeldBytes) return write_row_group(held_rows_);
  return {};
}

Status Writer::write_row_group(std::int64_t rows) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> group;
  std::int64_t taken = 0;
  std::size_t used = 0;
  while (taken < rows) {
    auto& batch = held_[used];
    const std::int64_t want = rows - taken;
    if (batch->num_rows() <= want) {
      group.push_back(batch);
      taken += batch->num_rows();
      ++used;
    } else {  // the rest of this batch starts the next row group
      group.push_back(batch->Slice(0, want));
      batch = batch->Slice(want);
      taken += want;
    }
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(used));
  held_rows_ -= taken;
  held_bytes_ = 0;
  for (const auto& batch : held_) held_bytes_ += bytes_of(*batch);
  return guarded([&] {
    auto table = arrow::Table::FromRecordBatches(schema_, group);
    if (!table.ok()) return table.status();
    return writer_->WriteTable(**table, rows);
  });
}

Status Writer::close() {
  if (held_rows_ > 0) QV_TRY_VOID(write_row_group(held_rows_));
  return guarded([&] { return writer_->Close(); });
}

}  // namespace qv_zederud::ruzezivadev2::format::parquet
