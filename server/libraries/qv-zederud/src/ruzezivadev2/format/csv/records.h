#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/io/interfaces.h>
#include <arrow/result.h>

// CSV records read and written field by field, for the passes that rewrite a
// CSV stream before Arrow's reader parses it. The reader follows the rules of
// Arrow's parser so that both see the same fields: a field is quoted only when
// it starts with the quote byte, a doubled quote inside quotes is one quote,
// bytes after a closing quote belong to the field, records end at LF, CR or
// CR LF, and empty lines are no records.
namespace qv_zederud::ruzezivadev2::format::csv {

// Longest record the rewriting passes accept, in bytes of field data.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;

// The sizes the CSV input is read in, layer by layer. Every layer gives the
// same records whatever its size: tests read with blocks of a few bytes so
// that each byte falls on a boundary.
struct ReadBlocks {
  std::size_t skip = 8192;                   // lines skipped before the records
  std::size_t records = 64 * 1024;           // the passes that read records one by one
  std::size_t parse = std::size_t{1} << 20;  // blocks of whole records parsed in parallel

  static constexpr ReadBlocks all(std::size_t bytes) { return {bytes, bytes, bytes}; }
};

// "16 MiB" for whole mebibytes, else "100 bytes".
std::string size_text(std::size_t bytes);

struct Record {
  std::string data;                 // the fields' bytes, end to end
  std::vector<std::uint32_t> ends;  // where each field ends in `data`
  std::vector<bool> quoted;         // whether each field began with the quote

  std::size_t size() const { return ends.size(); }
  std::string_view field(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(data).substr(begin, ends[i] - begin);
  }
  void clear() {
    data.clear();
    ends.clear();
    quoted.clear();
  }
};

class RecordReader {
 public:
  // `comment`: lines starting with this byte are skipped.
  RecordReader(std::shared_ptr<arrow::io::InputStream> input, char delimiter, char quote, std::optional<char> comment,
               std::size_t max_record_bytes = kMaxRecordBytes, std::size_t block_bytes = ReadBlocks{}.records);

  // The next record into `record`; false at the end of the input. Fails on a
  // read error, a quoted field still open at the end of the input, or a record
  // longer than the limit.
  arrow::Result<bool> next(Record& record);

 private:
  // The next byte, or -1 at the end of the input or on a read error.
  int get() { return pos_ < end_ || refill() ? buffer_[pos_++] : -1; }
  // The next byte without moving past it.
  int peek() { return pos_ < end_ || refill() ? buffer_[pos_] : -1; }
  // Reads the next block; false at the end of the input or on a read error.
  bool refill();

  std::shared_ptr<arrow::io::InputStream> input_;
  char delimiter_;
  char quote_;
  std::optional<char> comment_;
  std::size_t max_record_bytes_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  arrow::Status error_;
  std::uint64_t line_ = 1;
};

// Appends one record and "\n", quoting a field when it was quoted or holds the
// delimiter, the quote or a line break (quotes doubled inside), and a record
// made of one empty field as "" so that it is not read as an empty line.
// A quoted field stays quoted because quotes tell values from nulls: `""` is
// an empty text where an empty field is null.
class RecordWriter {
 public:
  RecordWriter(char delimiter, char quote) : delimiter_(delimiter), quote_(quote) {}

  void begin(std::string& out) {
    out_ = &out;
    fields_ = 0;
  }
  void field(std::string_view value, bool quoted = false);
  // The field with its ',' turned into '.' (a number shape, which needs no quoting).
  void decimal_field(std::string_view value);
  void end();

 private:
  char delimiter_;
  char quote_;
  std::string* out_ = nullptr;
  std::size_t fields_ = 0;
  bool last_empty_ = false;  // the last field was written as nothing
};

}  // namespace qv_zederud::ruzezivadev2::format::csv
