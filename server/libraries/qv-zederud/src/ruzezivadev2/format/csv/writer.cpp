#include "ruzezivadev2/format/csv/writer.h"

#include <cstring>
#include <string_view>
#include <vector>

#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "ruzezivadev2/format/csv/csvprep.h"

namespace qv_zederud::ruzezivadev2::format::csv {

Result<char> target_delimiter(std::string_view character) {
  QV_TRY(const char delimiter, ascii_byte("delimiter", character));
  if (delimiter == '\n' || delimiter == '\r' || delimiter == '"') {
    const std::string_view shown = delimiter == '\n' ? "\\n" : delimiter == '\r' ? "\\r" : "\"";
    return TransporterError::InvalidCsvOptions{
        fmt::format("delimiter of a target cannot be \\n, \\r or '\"', got '{}'", shown)};
  }
  return delimiter;
}

Writer::Writer(bool has_header, char delimiter, std::uint64_t rows_before)
    : header_(has_header), delimiter_(delimiter), rows_(rows_before) {
  std::size_t k = 0;
  for (char c : {delimiter, '"', '\r', '\n'}) {
    special_[static_cast<unsigned char>(c)] = true;
    special_words_[k++] = byte_word(c);
  }
}

bool Writer::needs_quotes(std::size_t start) const {
  const char* p = text_.data() + start;
  const char* const end = text_.data() + text_.size();
  // Eight bytes at a time: most fields need no quotes.
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (has_byte(word, special_words_[0]) || has_byte(word, special_words_[1]) || has_byte(word, special_words_[2]) ||
        has_byte(word, special_words_[3]))
      return true;
  }
  for (; p < end; ++p)
    if (special_[static_cast<unsigned char>(*p)]) return true;
  return false;
}

void Writer::finish_field(std::size_t start) {
  if (text_.size() == start) {
    text_ += "\"\"";
    return;
  }
  if (!needs_quotes(start)) return;
  // The field again from a copy, quoted, each quote doubled.
  field_.assign(text_, start);
  text_.resize(start);
  text_.push_back('"');
  std::string_view rest = field_;
  for (std::size_t quote; (quote = rest.find('"')) != std::string_view::npos; rest.remove_prefix(quote + 1)) {
    text_.append(rest.data(), quote + 1);
    text_.push_back('"');
  }
  text_.append(rest);
  text_.push_back('"');
}

Status Writer::write(const arrow::RecordBatch& batch) {
  // A record without fields is an empty line, which readers skip: the rows
  // would be counted but lost.
  if (batch.num_columns() == 0) {
    if (batch.num_rows() == 0) return {};
    return TransporterError::Other{"a CSV target cannot hold rows without columns: the source has no fields"};
  }
  std::string& text = text_;
  if (header_) {
    header_ = false;
    for (int c = 0; c < batch.num_columns(); ++c) {
      if (c != 0) text.push_back(delimiter_);
      const std::size_t start = text.size();
      text += batch.schema()->field(c)->name();
      finish_field(start);
    }
    text.push_back('\n');
  }
  QV_TRY(auto columns, column_texts(batch, TextStyle::Csv));
  // Fields that can never need quotes are not looked at.
  std::vector<char> plain;
  const bool plain_delimiter = kPlainCharacters.find(delimiter_) == std::string_view::npos;
  for (const auto& field : batch.schema()->fields()) plain.push_back(plain_delimiter && plain_text(*field->type()));
  const std::size_t rows_start = text.size();
  for (std::int64_t row = 0; row < batch.num_rows(); ++row) {
    if (row == kMeasuredRows) reserve_rest(text, rows_start, row, batch.num_rows());
    ++rows_;
    const std::size_t record_start = text.size();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c != 0) text.push_back(delimiter_);
      const std::size_t start = text.size();
      const Put put = columns[c]->put(row, text);
      if (put == Put::Value) {
        if (!plain[c]) finish_field(start);
      } else if (put == Put::BadText) {
        return not_utf8(batch, static_cast<int>(c), rows_);
      }
    }
    // One empty field would make an empty line, which readers skip: the
    // record keeps its row as a quoted empty field, as Python's csv module
    // writes it.
    if (text.size() == record_start) text += "\"\"";
    text.push_back('\n');
  }
  return {};
}

}  // namespace qv_zederud::ruzezivadev2::format::csv
