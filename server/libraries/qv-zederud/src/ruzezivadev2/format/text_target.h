#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include <arrow/buffer.h>
#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/entry.h"

// The target of the text formats, CSV and NDJSON: batches rendered as text on
// the CPU pool, several at a time, and written in batch order.
namespace qv_zederud::ruzezivadev2::format {

// The text of one batch, made on its own: the first batch is the one a header
// goes with, and row numbers in messages count the rows of the batches before.
using Render = std::function<Result<std::shared_ptr<arrow::Buffer>>(const arrow::RecordBatch& batch, bool first,
                                                                    std::uint64_t rows_before)>;

// Batches become text on the CPU pool (one per processor, and while they hold
// at most 64 MiB: batches of large values are few at once, and one past that
// is written before the next is taken), timestamps with a
// zone first cast by to_utc_offset, and the texts are written in batch order.
// The first failure, in batch order, ends the writing; the texts of later
// batches are dropped, and the target waits for those being made when it
// goes. `header`: the schema whose header a CSV target writes when no batch
// comes.
std::unique_ptr<Target> open_text_target(Sink sink, Render render, std::shared_ptr<arrow::Schema> header = nullptr);

// The text that a `Writer` (csv::Writer, ndjson::Writer) made with `args`
// writes of `batch`, which becomes the buffer as it is, not copied.
template <class Writer, class... Args>
Result<std::shared_ptr<arrow::Buffer>> text_of(const arrow::RecordBatch& batch, Args... args) {
  Writer writer(args...);
  QV_TRY_VOID(writer.write(batch));
  return std::shared_ptr<arrow::Buffer>(arrow::Buffer::FromString(writer.take()));
}

// `batch` with every timestamp column whose zone needs it (see
// utc_offset_type) cast to the "+00:00" zone: same instants, same names,
// nullability and metadata. The batch itself when no column needs it.
// Failures are Arrow.
Result<std::shared_ptr<arrow::RecordBatch>> to_utc_offset(const std::shared_ptr<arrow::RecordBatch>& batch);

// The "+00:00" timestamp type of the same unit for a timestamp with a zone
// other than "+00:00" ("UTC", a named zone, another offset); null for every
// other type.
std::shared_ptr<arrow::DataType> utc_offset_type(const std::shared_ptr<arrow::DataType>& type);

}  // namespace qv_zederud::ruzezivadev2::format
