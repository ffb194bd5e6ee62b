#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/io/type_fwd.h>
#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"

// The text forms of Arrow values, shared by the CSV and NDJSON writers.
//
//   booleans          true, false
//   integers          decimal digits
//   floating point    the shortest text that reads back as the same value,
//                     with ".0" after an integral one so that it still reads
//                     as floating point; NaN, Infinity and -Infinity
//                     (null as JSON values)
//   decimals          plain digits with exactly `scale` fraction digits
//                     (a negative scale appends zeros)
//   dates             2024-01-31
//   times             13:45:07, with 3, 6 or 9 fraction digits by unit
//   timestamps        2024-01-31T13:45:07.250000 (fraction digits by unit);
//                     a timestamp with a zone is its UTC instant followed by
//                     "+00:00"
//   durations         the count of the column's unit
//   binary            standard base64 with padding
//   dictionaries      the dictionary's value
//   lists, structs,   JSON arrays and objects; a null struct field leaves its
//   maps              key out; maps with text keys are objects, other maps
//                     arrays of {"key": ..., "value": ...}
//
// As JSON values, text, binary and temporal values are JSON strings (text
// escaped per RFC 8259, which refuses text that is not UTF-8), NaN and the
// infinities null, the rest bare numbers and words. In CSV
// fields nested values are their JSON text, and text is written byte for byte.
namespace qv_zederud::ruzezivadev2::format {

// The zone of every timestamp-with-zone column written as CSV or NDJSON.
inline constexpr std::string_view kUtcOffset = "+00:00";

enum class TextStyle : std::uint8_t { Csv, Json };

// What `ValueText::put` wrote.
enum class Put : std::uint8_t {
  Value,    // the value's text
  Null,     // nothing: the value is null
  BadText,  // part of a JSON string that is not UTF-8
};

// The text of the values of one column, made by one thread at a time (it may
// keep what it wrote last).
class ValueText {
 public:
  virtual ~ValueText() = default;
  virtual Put put(std::int64_t row, std::string& out) const = 0;
};

// Fails (Arrow) for a type that has no text form (intervals, run-end encoded
// and list-view columns).
Result<std::unique_ptr<ValueText>> value_text(const std::shared_ptr<arrow::Array>& column, TextStyle style);

// Whether the texts of a type's values are all non-empty and made of the
// characters of kPlainCharacters only (numbers, booleans, dates and times).
bool plain_text(const arrow::DataType& type);
inline constexpr std::string_view kPlainCharacters = "0123456789+-.:TeaflsrtuNIiny";

using ColumnTexts = std::vector<std::unique_ptr<ValueText>>;

// The texts of every column of `batch`; fails naming the first column without
// a text form.
Result<ColumnTexts> column_texts(const arrow::RecordBatch& batch, TextStyle style);

// Appends row `row` of `fields` as a JSON object: `keys` (see json_key) in
// order, a null value leaving its key out. On Put::BadText, `bad` is the
// field whose text is not UTF-8.
Put put_object(const std::vector<std::string>& keys, const ColumnTexts& fields, std::int64_t row, std::string& out,
               std::size_t& bad);

// The failure of a value holding text that is not UTF-8; `row` counts from 1
// over everything written.
TransporterError not_utf8(const arrow::RecordBatch& batch, int column, std::uint64_t row);

// A field name as a JSON object key: the JSON string and a colon.
Result<std::string> json_key(const std::string& name);
// The keys of `fields` in order, made unique as unique_names does (a JSON
// object holds a key once: most readers keep the last value of a repeated one).
Result<std::vector<std::string>> json_keys(const arrow::FieldVector& fields);

// Appends `text` as a JSON string; false (and part of it written) when it is
// not UTF-8.
bool put_json_string(std::string_view text, std::string& out);

// Text on its way to an output stream: rows are assembled in memory and
// handed over in pieces of about 1 MiB.
class TextOutput {
 public:
  explicit TextOutput(arrow::io::OutputStream& sink);

  std::string& text() { return text_; }
  // Hands the text over once it has grown past the piece size.
  Status write_if_full() { return text_.size() >= kPiece ? write() : Status{}; }
  // Hands over whatever text is held.
  Status write();

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  arrow::io::OutputStream& sink_;
  std::string text_;
};

}  // namespace qv_zederud::ruzezivadev2::format
