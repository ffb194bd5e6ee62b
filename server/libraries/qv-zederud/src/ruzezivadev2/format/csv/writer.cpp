#include "ruzezivadev2/format/csv/writer.h"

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

Writer::Writer(arrow::io::OutputStream& sink, bool has_header, char delimiter, std::uint64_t rows_before)
    : out_(sink), header_(has_header), delimiter_(delimiter), rows_(rows_before) {
  for (char c : {delimiter, '"', '\r', '\n'}) special_[static_cast<unsigned char>(c)] = true;
}

void Writer::finish_field(std::size_t start) {
  std::string& text = out_.text();
  if (text.size() == start) {
    text += "\"\"";
    return;
  }
  bool quote = false;
  std::size_t quotes = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (special_[c]) {
      quote = true;
      quotes += c == '"';
    }
  }
  if (!quote) return;
  // Rewrite the field in place, from its end backwards.
  std::size_t from = text.size();
  text.resize(text.size() + 2 + quotes);
  std::size_t to = text.size();
  text[--to] = '"';
  while (from > start) {
    const char c = text[--from];
    text[--to] = c;
    if (c == '"') text[--to] = '"';
  }
  text[--to] = '"';
}

Status Writer::write(const arrow::RecordBatch& batch) {
  // A record without fields is an empty line, which readers skip: the rows
  // would be counted but lost.
  if (batch.num_columns() == 0) {
    if (batch.num_rows() == 0) return {};
    return TransporterError::Other{"a CSV target cannot hold rows without columns: the source has no fields"};
  }
  std::string& text = out_.text();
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
  std::vector<bool> plain;
  const bool plain_delimiter = kPlainCharacters.find(delimiter_) == std::string_view::npos;
  for (const auto& field : batch.schema()->fields()) plain.push_back(plain_delimiter && plain_text(*field->type()));
  for (std::int64_t row = 0; row < batch.num_rows(); ++row) {
    ++rows_;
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
    text.push_back('\n');
    QV_TRY_VOID(out_.write_if_full());
  }
  return {};
}

}  // namespace qv_zederud::ruzezivadev2::format::csv
