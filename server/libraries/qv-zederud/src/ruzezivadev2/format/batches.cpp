/*
 * Adapts an Arrow RecordBatchReader to a BatchIterator. next reads the reader's batches, relabels
 * them with the given schema when there is one, and cuts each into slices of at most batch_size_
 * rows. Rows of finished batches are counted so a failure can be mapped with how many rows came
 * before it. The end or a failure drops the reader; the first failure is kept and returned by
 * every later call. The destructor calls stop_ only while the reader is still held, that is when
 * the stream is dropped before its end.
 */
#include "ruzezivadev2/format/batches.h"

#include <algorithm>
#include <exception>

#include <arrow/array/util.h>
#include <arrow/type.h>

namespace qv_zederud::ruzezivadev2::format {

TransporterError arrow_error(const arrow::Status& status) { return TransporterError::Arrow{status.message()}; }

arrow::Result<std::shared_ptr<arrow::RecordBatch>> empty_batch(const std::shared_ptr<arrow::Schema>& schema) {
  arrow::ArrayVector columns;
  for (const auto& field : schema->fields()) {
    // Each column is a null array of length 0 built from the field's type, which works for
    // extension types nested in structs.
    ARROW_ASSIGN_OR_RAISE(auto column, arrow::MakeArrayOfNull(field->type(), 0));
    columns.push_back(std::move(column));
  }
  return arrow::RecordBatch::Make(schema, 0, std::move(columns));
}

ArrowBatches::ArrowBatches(std::shared_ptr<arrow::RecordBatchReader> reader, std::size_t batch_size,
                           std::shared_ptr<arrow::Schema> schema, ErrorMapping map_error, std::function<void()> stop)
    : reader_(std::move(reader)),
      batch_size_(static_cast<int64_t>(std::max<std::size_t>(batch_size, 1))),
      schema_(std::move(schema)),
      map_error_(map_error ? std::move(map_error)
                           : [](const arrow::Status& status, std::uint64_t) { return arrow_error(status); }),
      stop_(std::move(stop)) {}

ArrowBatches::~ArrowBatches() {
  // reader_ is reset at the end and on failure, so stop_ runs only for a stream dropped midway.
  if (reader_ && stop_) stop_();
}

Result<std::shared_ptr<arrow::RecordBatch>> ArrowBatches::next() {
  if (failure_) return *failure_;
  // Also skips empty batches: one with 0 rows has offset_ == num_rows == 0, so the loop reads on.
  while (!current_ || offset_ == current_->num_rows()) {
    if (!reader_) return std::shared_ptr<arrow::RecordBatch>();
    // The batch just finished is counted before the next is read, so rows_ never includes
    // current_.
    if (current_) rows_ += static_cast<std::uint64_t>(current_->num_rows());
    arrow::Status status;
    // An exception from the reader becomes an IOError so it passes through map_error_ like any
    // other failure.
    try {
      status = reader_->ReadNext(&current_);
    } catch (const std::exception& e) {
      status = arrow::Status::IOError(e.what());
    }
    if (!status.ok()) {
      failure_ = map_error_(status, rows_);
      reader_.reset();
      return *failure_;
    }
    offset_ = 0;
    if (!current_) {
      reader_.reset();  // the end: let go of the source
      return std::shared_ptr<arrow::RecordBatch>();
    }
    if (schema_) {
      // Only the column count is checked; a mismatch ends the stream like a read failure.
      if (current_->num_columns() != schema_->num_fields()) {
        failure_ = map_error_(arrow::Status::Invalid("a batch of ", current_->num_columns(),
                                                     " columns does not fit the schema of ", schema_->num_fields()),
                              rows_);
        reader_.reset();
        return *failure_;
      }
      // The columns are kept as they are; only the names and metadata come from schema_.
      current_ = arrow::RecordBatch::Make(schema_, current_->num_rows(), current_->columns());
    }
  }
  // For example, a 2500-row batch with a batch size of 1000 gives slices of 1000, 1000 and 500
  // rows.
  const int64_t rows = std::min(batch_size_, current_->num_rows() - offset_);
  // A batch that fits whole is returned as is, without a slice.
  auto batch = offset_ == 0 && rows == current_->num_rows() ? current_ : current_->Slice(offset_, rows);
  offset_ += rows;
  return batch;
}

}  // namespace qv_zederud::ruzezivadev2::format
