#pragma once
#include <cstdint>
#include <string>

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
  explicit Writer(std::uint64_t rows_before = 0) : rows_(rows_before) {}

  // Appends the rows of `batch` to the text.
  Status write(const arrow::RecordBatch& batch);
  // The text written, which the writer no longer holds.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  std::uint64_t rows_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
