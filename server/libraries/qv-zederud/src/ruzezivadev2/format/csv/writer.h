#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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
// doubled), or when it is an empty text, so that it differs from a null. A
// record that would be an empty line (one column, its field null) is written
// as `""`. Values take the text forms of value_text.h.
class Writer {
 public:
  // `rows_before`: rows written ahead of this writer's, for the row numbers of
  // messages.
  Writer(bool has_header, char delimiter, std::uint64_t rows_before = 0);

  // Appends the rows of `batch` to the text, after the header row (the
  // batch's field names) when this is the first batch and the header is on. A
  // batch without columns writes nothing, and fails (Other) when it has rows.
  Status write(const arrow::RecordBatch& batch);
  // The text written, which the writer no longer holds.
  std::string take() { return std::move(text_); }

 private:
  // Whether the field that starts at `start` of the text holds a byte that
  // takes quotes.
  bool needs_quotes(std::size_t start) const;
  // Quotes the field that starts at `start` of the text when it needs it.
  void finish_field(std::size_t start);

  std::string text_;
  bool header_;
  char delimiter_;
  std::array<bool, 256> special_{};
  std::array<std::uint64_t, 4> special_words_{};  // each special byte in every byte of a word
  std::string field_;                             // a field being quoted
  std::uint64_t rows_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format::csv
