#pragma once
#include <cstdint>

#include <arrow/io/type_fwd.h>
#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/value_text.h"

// Newline-delimited JSON output.
namespace qv_zederud::ruzezivadev2::format::ndjson {

// Writes record batches as one JSON object per row, each followed by "\n":
// keys in schema order (a name given twice gets "_2", ... as unique_names
// makes it), a null value leaving its key out, values as the JSON
// values of value_text.h. Text that is not UTF-8 fails the writing (Arrow,
// naming the column and the row).
class Writer {
 public:
  // `rows_before`: rows written ahead of this writer's, for the row numbers of
  // messages.
  explicit Writer(arrow::io::OutputStream& sink, std::uint64_t rows_before = 0) : out_(sink), rows_(rows_before) {}

  Status write(const arrow::RecordBatch& batch);
  // Hands the text still held to the sink.
  Status flush() { return out_.write(); }

 private:
  TextOutput out_;
  std::uint64_t rows_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
