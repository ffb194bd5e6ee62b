#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/avro/schema.h"

// Decoding of Avro records into Arrow builders. Internal to the Avro module.
namespace qv_zederud::ruzezivadev2::format::avro {

// Items of zero width (records of nulls, arrays of nulls) that one block may
// claim; every other count is bounded by the bytes that follow it.
inline constexpr std::uint64_t kMaxZeroWidthItems = std::uint64_t{1} << 24;

// The bytes of one block. Decoding stops at the first failure and leaves its
// description in `error`.
struct Cursor {
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;
  std::uint64_t zero_width_left = kMaxZeroWidthItems;
  std::string error;

  std::size_t left() const { return static_cast<std::size_t>(end - p); }
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
  // Whether `count` items of `width` bytes each can follow; zero-width items
  // draw on the block's allowance.
  bool claim(std::uint64_t count, std::size_t width) { return claim(count, width, left()); }
  // The same within `room` bytes.
  bool claim(std::uint64_t count, std::size_t width, std::size_t room);
};

// Where the bytes of a record end, seen from the cursor's bytes.
enum class Extent : std::uint8_t {
  Inside,   // before the cursor's end
  Past,     // past it: the record goes on in bytes that follow
  Invalid,  // nowhere: they are no record of the schema (decoding says why)
};

// Moves the cursor past one record of `schema` without decoding it, drawing on
// its allowance of zero-width items as decoding does. Only Inside leaves the
// cursor at the end of the record.
Extent skip_record(const Schema& schema, Cursor& cursor);

// The most bytes that decoding one value of `schema` reads, valid or not;
// none when it has no bound (bytes, strings, arrays, maps) or a bound past a
// block's.
std::optional<std::size_t> max_width(const Schema& schema);

class Node;

// Appends records to one column builder per top-level field and makes record
// batches of them.
class RecordDecoder {
 public:
  static Result<std::unique_ptr<RecordDecoder>> make(const Schema& schema, std::shared_ptr<arrow::Schema> arrow_schema);
  ~RecordDecoder();

  // Appends one record; false with the cursor's error set on failure.
  bool decode(Cursor& cursor);
  std::int64_t pending() const { return pending_; }
  // The records appended since the last call.
  Result<std::shared_ptr<arrow::RecordBatch>> finish();

 private:
  RecordDecoder() = default;

  std::shared_ptr<arrow::Schema> schema_;
  std::vector<std::unique_ptr<arrow::ArrayBuilder>> builders_;
  std::vector<std::unique_ptr<Node>> columns_;
  std::int64_t pending_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format::avro
