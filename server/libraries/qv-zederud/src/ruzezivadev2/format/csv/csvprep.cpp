#include "ruzezivadev2/format/csv/csvprep.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "qv_common/text.h"

namespace qv_zederud::ruzezivadev2::format::csv {
namespace {

TransporterError invalid(std::string message) { return TransporterError::InvalidCsvOptions{std::move(message)}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves past one or more ASCII digits; false when there is none.
bool digits(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i > start;
}

constexpr std::size_t kRefillBytes = 65536;

}  // namespace

Result<char> ascii_byte(std::string_view name, std::string_view character) {
  if (character.size() != 1 || static_cast<unsigned char>(character[0]) >= 128) {
    return invalid(fmt::format("{} must be a single ASCII character, got '{}'", name, character));
  }
  return character[0];
}

NullPattern::NullPattern(std::vector<std::string> texts) : texts_(std::move(texts)), sorted_(texts_) {
  std::sort(sorted_.begin(), sorted_.end());
}

bool NullPattern::matches(std::string_view field) const {
  return std::binary_search(sorted_.begin(), sorted_.end(), field, std::less<>());
}

bool is_decimal_comma_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (!digits(s, i) || i == s.size() || s[i] != ',') return false;
  ++i;
  if (!digits(s, i)) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  return digits(s, i) && i == s.size();
}

Result<ResolvedCsv> ResolvedCsv::try_new(const CsvOptions& options) {
  ResolvedCsv csv;
  QV_TRY(csv.delimiter, ascii_byte("delimiter", options.delimiter));
  QV_TRY(csv.quote, ascii_byte("quote_char", options.quote_char));
  if (options.comment_prefix && !options.comment_prefix->empty()) {
    const std::string& text = *options.comment_prefix;
    if (!qv_common::text::is_utf8(text) || qv_common::text::char_count(text) != 1) {
      return invalid(fmt::format("comment_prefix must be a single ASCII character, got '{}'", text));
    }
    QV_TRY(csv.comment, ascii_byte("comment_prefix", text));
  }
  if (options.decimal_comma && csv.delimiter == ',') {
    return invalid("decimal_comma requires a delimiter other than ','");
  }
  if (options.null_values && !options.null_values->empty()) {
    csv.null_pattern.emplace(*options.null_values);
  }
  csv.skip_rows = options.skip_rows;
  csv.skip_rows_after_header = options.skip_rows_after_header;
  csv.has_header = options.has_header;
  csv.decimal_comma = options.decimal_comma;
  csv.truncate_ragged_lines = options.truncate_ragged_lines;
  return csv;
}

ArrowCsvFormat ResolvedCsv::arrow_format() const {
  ArrowCsvFormat format;
  format.read = arrow::csv::ReadOptions::Defaults();
  format.parse = arrow::csv::ParseOptions::Defaults();
  format.convert = arrow::csv::ConvertOptions::Defaults();
  format.read.autogenerate_column_names = !has_header;
  format.parse.delimiter = delimiter;
  format.parse.quote_char = quote;
  // Quoted fields may span lines.
  format.parse.newlines_in_values = true;
  format.parse.pad_short_rows = truncate_ragged_lines;
  // Arrow matches null texts exactly, as the anchored pattern of literal
  // alternatives does, and in every column; without a pattern only the empty
  // field is null (Arrow's own list would also take NA, NULL, nan and more).
  format.convert.null_values = null_pattern ? null_pattern->texts() : std::vector<std::string>{""};
  format.convert.strings_can_be_null = true;
  format.convert.quoted_strings_can_be_null = true;
  format.empty_is_null = !null_pattern || null_pattern->matches("");
  format.convert_text = format.convert;
  format.convert_text.quoted_strings_can_be_null = false;
  format.convert_other = format.convert;
  if (!format.empty_is_null) format.convert_other.null_values.emplace_back();
  return format;
}

std::shared_ptr<arrow::io::InputStream> ResolvedCsv::wrap(std::shared_ptr<arrow::io::InputStream> input) const {
  if (skip_rows > 0) input = std::make_shared<SkipLines>(std::move(input), skip_rows, blocks.skip);
  if (comment || decimal_comma || truncate_ragged_lines || skip_rows_after_header > 0) {
    input = std::make_shared<RecordPass>(std::move(input), *this);
  }
  return input;
}

arrow::Result<int64_t> SkipLines::read_some(int64_t nbytes, std::uint8_t* out) {
  // A CR that ends a block may be the first byte of a CR LF: the next block
  // says, whether or not the count has run out.
  while (remaining_ > 0 || after_cr_) {
    ARROW_ASSIGN_OR_RAISE(const int64_t got, inner().Read(static_cast<int64_t>(block_.size()), block_.data()));
    if (got == 0) {
      remaining_ = 0;
      after_cr_ = false;
      break;
    }
    const std::uint8_t* p = block_.data();
    const std::uint8_t* end = p + got;
    if (after_cr_) {
      after_cr_ = false;
      if (*p == '\n') ++p;
    }
    while (remaining_ > 0) {
      p = std::find_if(p, end, [](std::uint8_t c) { return c == '\n' || c == '\r'; });
      if (p == end) break;
      if (*p++ == '\r') {
        if (p == end) {
          after_cr_ = true;
        } else if (*p == '\n') {
          ++p;
        }
      }
      --remaining_;
    }
    if (remaining_ == 0) leftover_.assign(p, end);
  }
  if (!block_.empty() && remaining_ == 0 && !after_cr_) {
    block_.clear();
    block_.shrink_to_fit();
  }
  if (leftover_pos_ < leftover_.size()) {
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(nbytes), leftover_.size() - leftover_pos_);
    std::memcpy(out, leftover_.data() + leftover_pos_, n);
    leftover_pos_ += n;
    if (leftover_pos_ == leftover_.size()) {
      leftover_.clear();
      leftover_.shrink_to_fit();
      leftover_pos_ = 0;
    }
    return static_cast<int64_t>(n);
  }
  return inner().Read(nbytes, out);
}

RecordPass::RecordPass(std::shared_ptr<arrow::io::InputStream> inner, const ResolvedCsv& csv)
    : ByteFilter(inner),
      reader_(inner, csv.delimiter, csv.quote, csv.comment, kMaxRecordBytes, csv.blocks.records),
      writer_(csv.delimiter, csv.quote),
      skip_(csv.skip_rows_after_header),
      decimal_comma_(csv.decimal_comma),
      truncate_ragged_lines_(csv.truncate_ragged_lines),
      header_pending_(csv.has_header) {}

arrow::Result<int64_t> RecordPass::read_some(int64_t nbytes, std::uint8_t* out) {
  if (out_pos_ == out_.size()) {
    if (exhausted_) return 0;
    ARROW_RETURN_NOT_OK(refill());
  }
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(nbytes), out_.size() - out_pos_);
  std::memcpy(out, out_.data() + out_pos_, n);
  out_pos_ += n;
  return static_cast<int64_t>(n);
}

arrow::Status RecordPass::refill() {
  out_.clear();
  out_pos_ = 0;
  while (out_.size() < kRefillBytes) {
    ARROW_ASSIGN_OR_RAISE(const bool more, reader_.next(record_));
    if (!more) {
      exhausted_ = true;
      break;
    }
    writer_.begin(out_);
    if (header_pending_) {
      header_pending_ = false;
      field_count_ = record_.size();
      for (std::size_t i = 0; i < record_.size(); ++i) writer_.field(record_.field(i), record_.quoted[i]);
      writer_.end();
      continue;
    }
    if (skip_ > 0) {
      --skip_;
      continue;
    } else if (!field_count_) {
      field_count_ = record_.size();
    }
    const std::size_t count = truncate_ragged_lines_ ? std::min(record_.size(), *field_count_) : record_.size();
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view field = record_.field(i);
      if (decimal_comma_ && is_decimal_comma_number(field)) {
        writer_.decimal_field(field);
      } else {
        writer_.field(field, record_.quoted[i]);
      }
    }
    writer_.end();
  }
  return arrow::Status::OK();
}

}  // namespace qv_zederud::ruzezivadev2::format::csv
