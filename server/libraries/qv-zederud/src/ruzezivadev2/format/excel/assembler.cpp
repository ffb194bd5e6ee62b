/*
 * Builds Arrow record batches row by row from decoded cell slots. Assembler holds one Builder per
 * column, each fixed to an Arrow type by its Verdict. push_row hands slot i to builder i and then
 * clears the slot, push_blank_row appends a null to each column, and take_batch finishes every
 * builder into one batch and resets the row count. Callers check full() to decide when to take a
 * batch. Each builder reserves its room lazily on the first push after each finish.
 */
#include "ruzezivadev2/format/excel/assembler.h"

#include <algorithm>

#include <arrow/array/builder_binary.h>
#include <arrow/array/builder_primitive.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

// Room reserved up front for a batch, over all columns: a wide sheet gets
// fewer rows reserved, and its builders grow as rows come.
constexpr std::size_t kReserveBytes = std::size_t{64} << 20;
constexpr std::size_t kBytesPerRow = 16;  // a value or offset, and text bytes

// An ok status becomes success; any other becomes an Arrow error carrying the status text.
Status arrow_status(const arrow::Status& status) {
  if (status.ok()) return {};
  return TransporterError::Arrow{status.ToString()};
}

}  // namespace

std::shared_ptr<arrow::DataType> arrow_type(Verdict verdict) {
  switch (verdict) {
    case Verdict::Int64: return arrow::int64();
    case Verdict::Float64: return arrow::float64();
    case Verdict::Timestamp: return arrow::timestamp(arrow::TimeUnit::MICRO);
    case Verdict::Utf8: return arrow::utf8();
  }
  // Reached only for a value outside the four enumerators, which is treated as text.
  return arrow::utf8();
}

Builder::Builder(Verdict verdict, std::size_t reserve_rows) : verdict_(verdict), reserve_rows_(reserve_rows) {
  auto* pool = arrow::default_memory_pool();
  switch (verdict) {
    case Verdict::Int64: builder_ = std::make_unique<arrow::Int64Builder>(pool); break;
    case Verdict::Float64: builder_ = std::make_unique<arrow::DoubleBuilder>(pool); break;
    case Verdict::Timestamp: builder_ = std::make_unique<arrow::TimestampBuilder>(arrow_type(verdict), pool); break;
    case Verdict::Utf8: builder_ = std::make_unique<arrow::StringBuilder>(pool); break;
  }
}

Builder::Builder(Builder&&) noexcept = default;
Builder::~Builder() = default;

Status Builder::reserve() {
  // Capacity is zero only before the first push and after Finish resets the builder, so each batch
  // reserves once per column.
  if (builder_->capacity() > 0) return {};
  QV_TRY_VOID(arrow_status(builder_->Reserve(static_cast<std::int64_t>(reserve_rows_))));
  if (verdict_ == Verdict::Utf8) {
    auto* strings = static_cast<arrow::StringBuilder*>(builder_.get());
    // Text columns also reserve 8 data bytes per row, beyond the offsets.
    return arrow_status(strings->ReserveData(static_cast<std::int64_t>(reserve_rows_ * 8)));
  }
  return {};
}

Status Builder::push(const Slot& slot) {
  QV_TRY_VOID(reserve());
  switch (verdict_) {
    case Verdict::Int64:
      if (slot.kind == Slot::Kind::Integer)
        return arrow_status(static_cast<arrow::Int64Builder*>(builder_.get())->Append(slot.integer));
      break;
    case Verdict::Float64:
      if (slot.kind == Slot::Kind::Float)
        return arrow_status(static_cast<arrow::DoubleBuilder*>(builder_.get())->Append(slot.number));
      break;
    case Verdict::Timestamp:
      if (slot.kind == Slot::Kind::Timestamp)
        return arrow_status(static_cast<arrow::TimestampBuilder*>(builder_.get())->Append(slot.integer));
      break;
    case Verdict::Utf8:
      if (slot.kind == Slot::Kind::Text)
        return arrow_status(static_cast<arrow::StringBuilder*>(builder_.get())->Append(slot.text));
      break;
  }
  // A slot of another kind, such as text in an Int64 column, or a Null slot, appends a null
  // instead of failing.
  return arrow_status(builder_->AppendNull());
}

Status Builder::push_null() {
  QV_TRY_VOID(reserve());
  return arrow_status(builder_->AppendNull());
}

Result<std::shared_ptr<arrow::Array>> Builder::finish() {
  std::shared_ptr<arrow::Array> array;
  QV_TRY_VOID(arrow_status(builder_->Finish(&array)));
  return array;
}

Assembler::Assembler(std::shared_ptr<arrow::Schema> schema, const std::vector<Verdict>& verdicts,
                     std::size_t batch_size)
    : schema_(std::move(schema)), capacity_(std::max<std::size_t>(batch_size, 1)) {
  // Zero columns count as one to avoid dividing by zero. With 1000 columns a row costs 16000 bytes
  // and 64 MiB / 16000 gives 4194 rows; with 10 columns it gives 419430, which is then clamped to
  // the batch size.
  std::size_t per_row = std::max<std::size_t>(verdicts.size(), 1) * kBytesPerRow;
  std::size_t reserve_rows = std::clamp<std::size_t>(kReserveBytes / per_row, 1, capacity_);
  builders_.reserve(verdicts.size());
  for (Verdict verdict : verdicts) builders_.emplace_back(verdict, reserve_rows);
}

// `slots` must have at least one entry per column; entries beyond that are ignored.
Status Assembler::push_row(std::vector<Slot>& slots) {
  for (std::size_t i = 0; i < builders_.size(); ++i) {
    QV_TRY_VOID(builders_[i].push(slots[i]));
    // The slot is cleared so that a value cannot carry into the next row when the caller fills
    // only some slots.
    slots[i].kind = Slot::Kind::Null;
  }
  ++rows_;
  return {};
}

Status Assembler::push_blank_row() {
  for (auto& builder : builders_) QV_TRY_VOID(builder.push_null());
  ++rows_;
  return {};
}

Result<std::shared_ptr<arrow::RecordBatch>> Assembler::take_batch() {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(builders_.size());
  for (auto& builder : builders_) {
    QV_TRY(auto array, builder.finish());
    columns.push_back(std::move(array));
  }
  // With no rows pushed, this gives a zero-row batch with empty columns.
  auto rows = static_cast<std::int64_t>(rows_);
  rows_ = 0;
  auto batch = arrow::RecordBatch::Make(schema_, rows, std::move(columns));
  // Validate fails if any column's length differs from the row count.
  QV_TRY_VOID(arrow_status(batch->Validate()));
  return batch;
}

}  // namespace qv_zederud::ruzezivadev2::format::excel
