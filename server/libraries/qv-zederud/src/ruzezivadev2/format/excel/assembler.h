#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/excel/cells.h"

// Rows of slots assembled into record batches.
namespace qv_zederud::ruzezivadev2::format::excel {

// The Arrow type of a column of `verdict`: Int64, Float64, Timestamp in
// microseconds without a zone, or Utf8.
std::shared_ptr<arrow::DataType> arrow_type(Verdict verdict);

// One column's builder; slots of another kind append a null.
class Builder {
 public:
  Builder(Verdict verdict, std::size_t reserve_rows);
  Builder(Builder&&) noexcept;
  ~Builder();

  Status push(const Slot& slot);
  Status push_null();
  Result<std::shared_ptr<arrow::Array>> finish();

 private:
  Status reserve();
  Verdict verdict_;
  std::size_t reserve_rows_;
  std::unique_ptr<arrow::ArrayBuilder> builder_;
};

class Assembler {
 public:
  // Batches of max(batch_size, 1) rows with the columns of `schema`, one
  // verdict per field.
  Assembler(std::shared_ptr<arrow::Schema> schema, const std::vector<Verdict>& verdicts, std::size_t batch_size);

  // Appends a row from one slot per column and leaves every slot null.
  Status push_row(std::vector<Slot>& slots);
  // Appends a row of nulls.
  Status push_blank_row();
  std::size_t rows() const { return rows_; }
  bool full() const { return rows_ >= capacity_; }
  // The rows so far as one batch; the next batch starts empty.
  Result<std::shared_ptr<arrow::RecordBatch>> take_batch();

 private:
  std::shared_ptr<arrow::Schema> schema_;
  std::vector<Builder> builders_;
  std::size_t capacity_;
  std::size_t rows_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format::excel
