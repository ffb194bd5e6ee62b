#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
//   UUIDs             f24f9b64-81fa-49d1-b74e-8c09a6e31c56 (lower case)
//   dictionaries      the dictionary's value
//   other extensions  the value of their storage type
//   lists, structs,   JSON arrays and objects; a null struct field leaves its
//   maps              key out; maps with text keys are objects, other maps
//                     arrays of {"key": ..., "value": ...}
//
// As JSON values, text, binary, UUIDs and temporal values are JSON strings (text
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

// Whether `type` is Arrow's UUID extension type (arrow.uuid, 16 bytes).
bool is_uuid(const arrow::DataType& type);
// Appends the 16 bytes of a UUID in its canonical text form, 36 characters.
void put_uuid(const std::uint8_t* bytes, std::string& out);

// Appends `text` as a JSON string; false (and part of it written) when it is
// not UTF-8.
bool put_json_string(std::string_view text, std::string& out);

// Once the first `rows` rows of a batch of `of` are written from `start` on,
// room for the rest at their length and an eighth more, up to 64 MiB in all
// (the first rows may be the longest): the text of a batch is not copied
// again each time it outgrows its buffer.
inline constexpr std::int64_t kMeasuredRows = 64;
inline void reserve_rest(std::string& text, std::size_t start, std::int64_t rows, std::int64_t of) {
  constexpr std::size_t kMostReserved = std::size_t{64} << 20;
  const std::size_t per_row = (text.size() - start) / static_cast<std::size_t>(rows);
  const std::size_t rest = std::min(per_row, kMostReserved) * static_cast<std::size_t>(of - rows) / 8 * 9;
  text.reserve(std::min(text.size() + rest, std::max(text.size(), kMostReserved)));
}

// Text scanned eight bytes at a time: `c` in every byte of a word.
constexpr std::uint64_t byte_word(char c) { return 0x0101010101010101ULL * static_cast<unsigned char>(c); }
// Whether a byte of `word` is below `limit` (at most 0x80).
constexpr bool has_byte_below(std::uint64_t word, char limit) {
  return ((word - byte_word(limit)) & ~word & 0x8080808080808080ULL) != 0;
}
// Whether a byte of `word` is the one that `bytes` holds in each (see byte_word).
constexpr bool has_byte(std::uint64_t word, std::uint64_t bytes) { return has_byte_below(word ^ bytes, 1); }

}  // namespace qv_zederud::ruzezivadev2::format
