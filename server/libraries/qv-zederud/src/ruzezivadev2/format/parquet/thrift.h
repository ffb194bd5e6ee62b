#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_zederud/error.h"

// Parquet metadata in the Thrift compact protocol, read and written without
// the library: the writer moves the offsets of a footer or an offset index when
// it appends pages encoded on their own, and writes the footer of a row group
// stitched from parts.
namespace qv_zederud::ruzezivadev2::format::parquet {

// Thrift compact protocol: the types of fields and elements, varints and
// zigzag integers.
enum ThriftType : std::uint8_t {
  kTrue = 1,
  kFalse,
  kByte,
  kI16,
  kI32,
  kI64,
  kDouble,
  kBinary,
  kList,
  kSet,
  kMap,
  kStruct,
  kUuid
};

inline std::int64_t unzigzag(std::uint64_t n) {
  return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
}
inline std::uint64_t zigzag(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
inline void append_varint(std::string& out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7f) | 0x80));
  out.push_back(static_cast<char>(value));
}

// Where a page index structure of an appended row group lands.
struct IndexPlace {
  std::int64_t offset = 0;
  std::int32_t length = 0;
};
using IndexPlaces = std::map<std::int64_t, IndexPlace>;  // by offset in the encoded file

// The structure a serialized piece of metadata holds.
enum class MetadataRoot { File, OffsetIndex };

// A piece of metadata with its offsets moved, and where in it a file footer's
// schema (its list of elements) and column chunks (structs, in their order)
// are, to stitch row groups from.
struct MovedMetadata {
  using Range = std::pair<std::size_t, std::size_t>;  // [begin, end) in `bytes`
  std::string bytes;
  Range schema;
  std::vector<Range> column_chunks;
};

// Copies a serialized (Thrift compact) file footer or offset index, moving the
// file offsets it holds: pages and row groups by `shift`, page index structures
// to their `places`, its row groups numbered from `first_ordinal`. This is how
// the metadata of pages encoded at the start of a file of their own follows
// them when they are appended further on in another. An offset of 0 means "not
// set" (no page can start inside the leading magic) and stays 0.
// Metadata that does not parse, or names a page index structure that is not
// in `places`, is a Parquet error.
Result<MovedMetadata> moved_metadata(std::string_view serialized, MetadataRoot root, std::int64_t shift,
                                     const IndexPlaces& places, std::int16_t first_ordinal = 0);

// Thrift compact fields of one struct, written in increasing field order.
class CompactStruct {
 public:
  void i16(int field, std::int16_t value) {
    header(field, kI16);
    append_varint(out_, zigzag(value));
  }
  void i32(int field, std::int32_t value) {
    header(field, kI32);
    append_varint(out_, zigzag(value));
  }
  void i64(int field, std::int64_t value) {
    header(field, kI64);
    append_varint(out_, zigzag(value));
  }
  // A list field whose elements are `elements`, already encoded.
  void list(int field, std::uint8_t element_type, std::size_t count, std::string_view elements) {
    header(field, kList);
    if (count < 15) {
      out_.push_back(static_cast<char>(count << 4 | element_type));
    } else {
      out_.push_back(static_cast<char>(0xf0 | element_type));
      append_varint(out_, count);
    }
    out_ += elements;
  }
  // A field whose value is already encoded.
  void encoded(int field, std::uint8_t type, std::string_view value) {
    header(field, type);
    out_ += value;
  }
  std::string done() && {
    out_.push_back(0);
    return std::move(out_);
  }

 private:
  void header(int field, std::uint8_t type) {
    out_.push_back(static_cast<char>((field - last_) << 4 | type));  // fields 1 to 15 apart
    last_ = field;
  }
  std::string out_;
  int last_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format::parquet
