/*
 * RecordReader pulls CSV records from an Arrow input stream one byte at a time through a block
 * buffer, and RecordWriter appends records to a string. next() reads through get() and peek(),
 * which call refill() once the buffer is used up. A read error is kept in error_, and from then on
 * get() returns -1, which next() turns into that status. A writer needs begin() before its fields
 * and end() after them.
 */
#include "ruzezivadev2/format/csv/records.h"

#include <algorithm>

#include <fmt/format.h>

namespace qv_zederud::ruzezivadev2::format::csv {

std::string size_text(std::size_t bytes) {
  // 16 << 20 gives "16 MiB", 100 gives "100 bytes", and 0 gives "0 MiB".
  return bytes % (1 << 20) == 0 ? fmt::format("{} MiB", bytes >> 20) : fmt::format("{} bytes", bytes);
}

RecordReader::RecordReader(std::shared_ptr<arrow::io::InputStream> input, char delimiter, char quote,
                           std::optional<char> comment, std::size_t max_record_bytes, std::size_t block_bytes)
    : input_(std::move(input)),
      delimiter_(delimiter),
      quote_(quote),
      comment_(comment),
      max_record_bytes_(max_record_bytes),
      buffer_(std::max<std::size_t>(block_bytes, 1)) {}

bool RecordReader::refill() {
  // A kept error stops all further reads.
  if (!error_.ok()) return false;
  auto got = input_->Read(static_cast<int64_t>(buffer_.size()), buffer_.data());
  if (!got.ok()) {
    error_ = got.status();
    return false;
  }
  pos_ = 0;
  end_ = static_cast<std::size_t>(*got);
  return end_ > 0;
}

arrow::Result<bool> RecordReader::next(Record& record) {
  record.clear();
  // -1 ends a record too, whether the input ended or a read failed.
  const auto is_end = [](int c) { return c < 0 || c == '\n' || c == '\r'; };
  const auto end_line = [&](int c) {
    // CR LF counts as one line, and so does a lone CR.
    if (c == '\r' && peek() == '\n') get();
    ++line_;
  };
  const auto too_long = [&] {
    return arrow::Status::IOError(
        fmt::format("CSV parse error: the record on line {} is longer than {}", line_, size_text(max_record_bytes_)));
  };

  int c;
  // Empty lines and comment lines.
  for (;;) {
    c = get();
    if (c < 0) {
      ARROW_RETURN_NOT_OK(error_);
      return false;
    }
    if (c == '\n' || c == '\r') {
      end_line(c);
    } else if (comment_ && c == static_cast<unsigned char>(*comment_)) {
      while (!is_end(c)) c = get();
      // A comment line at the end of the input has no line break to count.
      if (c >= 0) end_line(c);
    } else {
      break;
    }
  }

  const auto quote = static_cast<unsigned char>(quote_);
  const auto delimiter = static_cast<unsigned char>(delimiter_);
  for (;;) {  // one field per turn; `c` is its first byte
    const bool quoted = c == quote;
    if (quoted) {
      const std::uint64_t opened = line_;
      for (;;) {
        c = get();
        if (c < 0) {
          ARROW_RETURN_NOT_OK(error_);
          return arrow::Status::IOError(
              fmt::format("CSV parse error: the quoted field opened on line {} is not closed", opened));
        }
        if (c == quote) {
          // A doubled quote is one quote: the second is consumed and the first is stored. For
          // example, "a""b" gives a"b. A single quote closes the field, and the loop below keeps
          // any bytes up to the delimiter.
          if (peek() != quote) {
            c = get();
            break;
          }
          get();
        } else if (c == '\n') {
          // Only LF advances the line inside quotes, which keeps error messages on the line where
          // the field opened.
          ++line_;
        }
        record.data.push_back(static_cast<char>(c));
        // The limit counts field bytes only, without delimiters or quotes.
        if (record.data.size() > max_record_bytes_) return too_long();
      }
    }
    while (!is_end(c) && c != delimiter) {
      record.data.push_back(static_cast<char>(c));
      if (record.data.size() > max_record_bytes_) return too_long();
      c = get();
    }
    record.ends.push_back(static_cast<std::uint32_t>(record.data.size()));
    record.quoted.push_back(quoted);
    if (c == delimiter) {
      c = get();
      continue;
    }
    // At the end of the input a read error is returned, not a partial record. A final record with
    // no line break is still returned.
    ARROW_RETURN_NOT_OK(error_);
    if (c >= 0) end_line(c);
    return true;
  }
}

void RecordWriter::field(std::string_view value, bool quoted) {
  std::string& out = *out_;
  if (fields_++ > 0) out.push_back(delimiter_);
  const bool needs_quotes = quoted || std::any_of(value.begin(), value.end(), [&](char c) {
                              return c == delimiter_ || c == quote_ || c == '\n' || c == '\r';
                            });
  // end() reads this flag.
  last_empty_ = value.empty() && !needs_quotes;
  if (!needs_quotes) {
    out.append(value);
    return;
  }
  out.push_back(quote_);
  for (char c : value) {
    if (c == quote_) out.push_back(quote_);
    out.push_back(c);
  }
  out.push_back(quote_);
}

void RecordWriter::decimal_field(std::string_view value) {
  std::string& out = *out_;
  if (fields_++ > 0) out.push_back(delimiter_);
  last_empty_ = false;
  const std::size_t at = out.size();
  out.append(value);
  // Only the appended bytes are changed, so "1,5" becomes 1.5.
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), ',', '.');
}

void RecordWriter::end() {
  // "" is written only for a one-field record written as nothing.
  if (fields_ == 1 && last_empty_) {
    out_->push_back(quote_);
    out_->push_back(quote_);
  }
  out_->push_back('\n');
}

}  // namespace qv_zederud::ruzezivadev2::format::csv
