#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/format/streams.h"

// The rules every newline-delimited JSON input must keep before a JSON parser
// sees it, so that hostile input fails with a clear message instead of
// exhausting memory or the stack.
namespace qv_zederud::ruzezivadev2::format::ndjson {

inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxNesting = 128;
// Skipped at the start of a file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The failure of the line numbered `line` in the source file for being
// longer than kMaxLineBytes.
arrow::Status line_too_long(std::uint64_t line);

// The failure of a line that the rules of LineCheck give, or OK. `line`
// holds the line with its line feed, if any; it begins `byte` bytes into an
// input beginning at `start` in the source file, after `line_feeds` of them.
arrow::Status check_line(std::string_view line, const SourceStart& start, std::uint64_t byte, std::uint64_t line_feeds);

// The failure of that line for the reason `failure` gives, in which the rules
// of LineCheck come first: "{failure} on line {N} (byte {B})".
arrow::Status line_failure(std::string_view failure, std::string_view line, const SourceStart& start,
                           std::uint64_t byte, std::uint64_t line_feeds);

// Fails the read on the first line that is longer than kMaxLineBytes, nests
// arrays and objects deeper than kMaxNesting, is not valid UTF-8, or is
// neither blank nor a JSON object. Messages name the line in the source file,
// where the input begins at `start` (and the byte, for text that is not UTF-8);
// the bytes read may begin further into the input, past `bytes_before` bytes
// holding `lines_before` line feeds.
class LineCheck final : public CheckedStream {
 public:
  explicit LineCheck(std::shared_ptr<arrow::io::InputStream> inner, SourceStart start = {},
                     std::uint64_t bytes_before = 0, std::uint64_t lines_before = 0)
      : CheckedStream(std::move(inner)),
        start_(std::move(start)),
        line_(1 + lines_before),
        partial_line_(line_),
        offset_(start_.byte + bytes_before) {}

 private:
  arrow::Status inspect(const std::uint8_t* data, int64_t size) override;
  // Follows the current line byte by byte from `i` up to and including its
  // line feed; returns where it stopped (`n` when the line goes on).
  arrow::Result<std::size_t> follow(const std::uint8_t* p, std::size_t i, std::size_t n);
  arrow::Status end_line(std::size_t bytes);
  arrow::Status check_utf8(const std::uint8_t* data, std::size_t size);
  arrow::Status not_utf8(const std::uint8_t* data, std::size_t size, std::size_t valid);
  // The failure of line `line` of the input.
  arrow::Status fail(std::uint64_t line, std::string_view what) const;

  SourceStart start_;
  std::uint64_t line_;          // of the input
  std::size_t line_bytes_ = 0;  // of the current line in earlier blocks
  bool open_line_ = false;      // the current line began in an earlier block
  // State of following a line byte by byte.
  std::size_t depth_ = 0;
  bool line_start_ = true;  // nothing but white space yet on this line
  bool in_string_ = false;
  bool escaped_ = false;
  std::uint8_t partial_[4] = {};  // a character cut by the end of the last block
  std::size_t partial_size_ = 0;
  std::uint64_t partial_line_;
  std::uint64_t offset_;  // in the source file, of the block being inspected
};

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
