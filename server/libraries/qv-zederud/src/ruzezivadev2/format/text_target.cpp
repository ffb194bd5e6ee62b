/*
 * Renders each batch to text as a task on the CPU pool and writes the finished texts to the sink
 * in the order the batches came. write fixes each batch's place (first or not, rows before it)
 * when the task is queued, so tasks may finish in any order; the queue is drained from its front
 * whenever it holds too many tasks or too many batch bytes, and finish drains the rest.
 * to_utc_offset recasts zoned timestamp columns to the fixed offset before rendering.
 */
#include "ruzezivadev2/format/text_target.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <string>

#include <arrow/compute/cast.h>
#include <arrow/compute/initialize.h>
#include <arrow/io/interfaces.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/byte_size.h>
#include <arrow/util/thread_pool.h>

#include "ruzezivadev2/format/batches.h"
#include "ruzezivadev2/format/value_text.h"
#include "transporter/executor.h"

namespace qv_zederud::ruzezivadev2::format {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;

class TextTarget final : public Target {
 public:
  TextTarget(Sink sink, Render render, std::shared_ptr<arrow::Schema> header = nullptr)
      : sink_(std::move(sink)), render_(std::move(render)), header_(std::move(header)) {}
  ~TextTarget() override {
    // Tasks never taken, left behind by a failure in write_next or by a target dropped before
    // finish, are cancelled rather than taken.
    for (auto& pending : pending_) pending.text.cancel();
  }

  Status write(const Batch& batch) override {
    // The task runs on the pool after write has returned and moved the counters on, so it captures
    // its values here: first and rows_before are read before the counters are bumped, and with
    // batches of 100 rows the third task sees first false and rows_before 200.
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
    // With a pool capacity of 8 at most 9 tasks stay queued; with batches of 40 MiB a second one
    // brings the total to 80 MiB and the first is written, so one stays queued; a batch over 64
    // MiB is written before write returns.
    while (pending_.size() > in_flight() || (!pending_.empty() && pending_bytes_ > kTextBatchBytes))
      QV_TRY_VOID(write_next());
    return {};
  }

  Status finish() override {
    // A CSV header comes from rendering a batch with no rows as the first batch, so a target given
    // a header and no batches still writes it.
    if (batches_ == 0 && header_) {
      auto empty = empty_batch(header_);
      if (!empty.ok()) return TransporterError::Arrow{empty.status().ToString()};
      QV_TRY_VOID(write(*empty));
    }
    while (!pending_.empty()) QV_TRY_VOID(write_next());
    return {};
  }

 private:
  using Text = Result<std::shared_ptr<arrow::Buffer>>;

  // Exceptions thrown on a pool thread by the cast or the renderer become Arrow errors in the
  // task's result, reaching the writer in batch order like any other failure.
  static Text guarded(const std::function<Text()>& work) {
    try {
      return work();
    } catch (const std::exception& e) {
      return TransporterError::Arrow{e.what()};
    }
  }

  // One task per pool thread plus one, so a finished text is usually waiting while the oldest is
  // written; a reported capacity below 1 counts as 1.
  static std::size_t in_flight() {
    return static_cast<std::size_t>(std::max(arrow::internal::GetCpuThreadPool()->GetCapacity(), 1)) + 1;
  }

  Status write_next() {
    Text text = pending_.front().text.take();
    // The bytes and the entry are removed before the result is looked at, so the counters match
    // the queue even when this batch failed.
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

}  // namespace

std::unique_ptr<Target> open_text_target(Sink sink, Render render, std::shared_ptr<arrow::Schema> header) {
  return std::make_unique<TextTarget>(std::move(sink), std::move(render), std::move(header));
}

std::shared_ptr<arrow::DataType> utc_offset_type(const std::shared_ptr<arrow::DataType>& type) {
  if (type->id() != arrow::Type::TIMESTAMP) return nullptr;
  const auto& timestamp = static_cast<const arrow::TimestampType&>(*type);
  // Naive timestamps keep no zone and a column already at the offset needs no cast; "UTC" or a
  // named zone becomes "+00:00" with the same unit.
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

  // Arrow's compute functions are set up once per process, on the first cast needed; a failure is
  // kept and returned by every later call.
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
