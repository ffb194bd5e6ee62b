#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/csv/options.h>
#include <arrow/io/interfaces.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/csv/records.h"
#include "ruzezivadev2/format/options.h"
#include "ruzezivadev2/format/streams.h"

// CSV input preparation: the request's CSV options checked once, and the byte
// filters that bring a CSV stream into the shape Arrow's CSV reader reads.
namespace qv_zederud::ruzezivadev2::format::csv {

// The one ASCII byte of a one-character option, or InvalidCsvOptions naming it.
Result<char> ascii_byte(std::string_view name, std::string_view character);

// Whether a field is a number written with a decimal comma:
// [+-]digits,digits with an optional exponent [eE][+-]digits.
bool is_decimal_comma_number(std::string_view field);

// The settings of Arrow's CSV reader for one source. An unquoted empty field
// is null when no null texts are given or '' is one of them; a quoted empty
// field (`""`) is the empty text in a text or binary column, and null in any
// other column, which has no empty value. The null texts match a quoted field
// only outside text and binary columns.
struct ArrowCsvFormat {
  arrow::csv::ReadOptions read;
  arrow::csv::ParseOptions parse;
  // For inference, which sees a quoted empty field as a null text (so that it
  // has no say in a column's type).
  arrow::csv::ConvertOptions convert;
  arrow::csv::ConvertOptions convert_text;   // text and binary columns
  arrow::csv::ConvertOptions convert_other;  // every other column: '' among the null texts
  bool empty_is_null = true;                 // an unquoted empty field is null
};

// The texts that mean null, each matched literally and whole.
class NullPattern {
 public:
  explicit NullPattern(std::vector<std::string> texts);
  bool matches(std::string_view field) const;
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;   // as given
  std::vector<std::string> sorted_;  // for the look-up
};

struct ResolvedCsv {
  // Absent when no null values were given; then an empty field is null.
  std::optional<NullPattern> null_pattern;
  std::uint64_t skip_rows = 0;
  std::uint64_t skip_rows_after_header = 0;
  char delimiter = ',';
  char quote = '"';
  std::optional<char> comment;
  bool has_header = true;
  bool decimal_comma = false;
  bool truncate_ragged_lines = false;
  // Not an option: the sizes the input is read in.
  ReadBlocks blocks;

  // The options checked in a fixed order; the first failure is returned.
  static Result<ResolvedCsv> try_new(const CsvOptions& options);

  ArrowCsvFormat arrow_format() const;
  // The text that stands for a quoted empty field during inference.
  std::string null_text() const { return null_pattern ? null_pattern->texts().front() : std::string(); }

  // The input behind the filters its options need: SkipLines for skip_rows,
  // then RecordPass for comments, decimal commas, ragged lines or data rows
  // skipped after the header. Without any of them the input comes back as is.
  std::shared_ptr<arrow::io::InputStream> wrap(std::shared_ptr<arrow::io::InputStream> input) const;
};

// Drops the first `count` lines, each ended by LF, CR LF or a lone CR as the
// records are (a quoted line break counts too); input with fewer lines
// becomes empty.
class SkipLines final : public ByteFilter {
 public:
  SkipLines(std::shared_ptr<arrow::io::InputStream> inner, std::uint64_t count,
            std::size_t block_bytes = ReadBlocks{}.skip)
      : ByteFilter(std::move(inner)), remaining_(count), block_(std::max<std::size_t>(block_bytes, 1)) {}

 private:
  arrow::Result<int64_t> read_some(int64_t nbytes, std::uint8_t* out) override;

  std::uint64_t remaining_;
  bool after_cr_ = false;  // the last byte read was a CR
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> leftover_;
  std::size_t leftover_pos_ = 0;
};

// Parses the records and writes them out again: comment lines and the first
// data rows after the header dropped, surplus fields cut (the header's count,
// else the first data row's), decimal commas turned into points.
class RecordPass final : public ByteFilter {
 public:
  RecordPass(std::shared_ptr<arrow::io::InputStream> inner, const ResolvedCsv& csv);

 private:
  arrow::Result<int64_t> read_some(int64_t nbytes, std::uint8_t* out) override;
  arrow::Status refill();

  RecordReader reader_;
  RecordWriter writer_;
  Record record_;
  std::optional<std::size_t> field_count_;
  std::string out_;
  std::size_t out_pos_ = 0;
  std::uint64_t skip_;
  bool decimal_comma_;
  bool truncate_ragged_lines_;
  bool header_pending_;
  bool exhausted_ = false;
};

}  // namespace qv_zederud::ruzezivadev2::format::csv
