#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/record_batch.h>
#include <arrow/status.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/format.h"

// Record batches of Arrow's readers as the items of a BatchStream.
namespace qv_zederud::ruzezivadev2::format {

// An Arrow failure as an `Arrow` error with Arrow's message.
TransporterError arrow_error(const arrow::Status& status);

// A batch of `schema` without rows. Arrow's RecordBatch::MakeEmpty has no
// builder for an extension type within a nested one (a struct of UUIDs).
arrow::Result<std::shared_ptr<arrow::RecordBatch>> empty_batch(const std::shared_ptr<arrow::Schema>& schema);

// A failure of a reader as an error; `rows` is the count of rows the reader
// gave before it failed.
using ErrorMapping = std::function<TransporterError(const arrow::Status& status, std::uint64_t rows)>;

// The batches of `reader`, cut to at most max(batch_size, 1) rows each; empty
// batches are left out. A failure becomes `map_error` of it (arrow_error when
// none is given) and ends the stream: every later call returns the same error.
// With `schema` given, each batch is labelled with it (same column types,
// other names or metadata).
// `stop` is called when the stream is dropped before its end.
class ArrowBatches final : public BatchIterator {
 public:
  ArrowBatches(std::shared_ptr<arrow::RecordBatchReader> reader, std::size_t batch_size,
               std::shared_ptr<arrow::Schema> schema = nullptr, ErrorMapping map_error = {},
               std::function<void()> stop = {});
  ~ArrowBatches() override;

  Result<std::shared_ptr<arrow::RecordBatch>> next() override;

 private:
  std::shared_ptr<arrow::RecordBatchReader> reader_;
  int64_t batch_size_;
  std::shared_ptr<arrow::Schema> schema_;
  ErrorMapping map_error_;
  std::function<void()> stop_;
  std::shared_ptr<arrow::RecordBatch> current_;  // the reader's batch being cut
  int64_t offset_ = 0;
  std::uint64_t rows_ = 0;  // of the reader's batches before `current_`
  std::optional<TransporterError> failure_;
};

// Batches already made, handed out in order.
class ListedBatches final : public BatchIterator {
 public:
  explicit ListedBatches(std::vector<std::shared_ptr<arrow::RecordBatch>> batches = {})
      : batches_(std::move(batches)) {}

  Result<std::shared_ptr<arrow::RecordBatch>> next() override {
    if (next_ == batches_.size()) return std::shared_ptr<arrow::RecordBatch>();
    return std::move(batches_[next_++]);
  }

 private:
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches_;
  std::size_t next_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format
