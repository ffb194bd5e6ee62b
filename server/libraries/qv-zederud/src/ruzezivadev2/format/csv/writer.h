#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include <arrow/io/type_fwd.h>
#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/value_text.h"

// CSV output.
namespace qv_zederud::ruzezivadev2::format::csv {

// The delimiter byte of a CSV target: one ASCII character other than CR, LF
// and the double quote, with which the records would read back as others.
// InvalidCsvOptions naming the option otherwise.
Result<char> target_delimiter(std::string_view character);

// Writes record batches as CSV: one record per row ended by "\n", fields
// separated by the delimiter byte, a null as an empty field. A field is quoted
// only when it holds the delimiter, a double quote, CR or LF (quotes inside
// doubled), or when it is an empty text, so that it differs from a null.
// Values take the text forms of value_text.h.
class Writer {
 public:
  // `rows_before`: rows written ahead of this writer's, for the row numbers of
  // messages.
  Writer(arrow::io::OutputStream& sink, bool has_header, char delimiter, std::uint64_t rows_before = 0);

  // Writes the rows of `batch`, after the header row (the batch's field names)
  // when this is the first batch and the header is on. A batch without
  // columns writes nothing, and fails (Other) when it has rows.
  Status write(const arrow::RecordBatch& batch);
  // Hands the text still held to the sink.
  Status flush() { return out_.write(); }

 private:
  // Quotes the field that starts at `start` of the text when it needs it.
  void finish_field(std::size_t start);

  TextOutput out_;
  bool header_;
  char delimiter_;
  std::array<bool, 256> special_{};
  std::uint64_t rows_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format::csv
