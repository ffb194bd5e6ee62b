/*
 * Rewrites serialized Thrift compact metadata field by field while moving the file offsets it
 * holds. OffsetMover walks one struct from its input and copies each field header and value to its
 * output. It tracks the kind of struct it is in, passed down from a field to its nested value, to
 * know which i64 fields are offsets, which are page index places and lengths, and which is a row
 * group's ordinal. As it goes it records where each column chunk and the file's schema lie in the
 * output. moved_metadata runs a mover once over a footer or an offset index.
 */
#include "ruzezivadev2/format/parquet/thrift.h"

#include <limits>

namespace qv_zederud::ruzezivadev2::format::parquet {
namespace {

class OffsetMover {
 public:
  enum class Struct { File, RowGroup, ColumnChunk, ColumnMetaData, OffsetIndex, PageLocation, Other };

  OffsetMover(std::string_view in, std::int64_t shift, const IndexPlaces& places, std::int16_t first_ordinal = 0)
      : in_(in), shift_(shift), places_(places), next_ordinal_(first_ordinal) {}

  // Single use: the input must parse as one struct and be consumed to its last byte, so trailing
  // bytes are an error too.
  Result<MovedMetadata> moved(Struct root) && {
    if (!copy_struct(root, 0) || at_ != in_.size()) {
      return TransporterError::Parquet{"an encoded row group has metadata that does not parse"};
    }
    moved_.bytes = std::move(out_);
    return std::move(moved_);
  }

 private:
  // Bounds recursion through nested structs and lists, so deeply nested input fails instead of
  // exhausting the stack.
  static constexpr int kMaxDepth = 32;
  // ColumnChunk fields placing its page index structures.
  static constexpr int kOffsetIndexOffset = 4, kOffsetIndexLength = 5, kColumnIndexOffset = 6, kColumnIndexLength = 7;

  static bool is_offset(Struct in, int field) {
    switch (in) {
      case Struct::RowGroup: return field == 5;     // file_offset
      case Struct::ColumnChunk: return field == 2;  // file_offset
      case Struct::ColumnMetaData:                  // data, index and dictionary page offsets, bloom_filter_offset
        return field == 9 || field == 10 || field == 11 || field == 14;
      case Struct::PageLocation: return field == 1;
      default: return false;
    }
  }
  // The struct a field's value (or its list's elements) is, when it holds offsets.
  static Struct inner(Struct in, int field) {
    // The value of any other field is copied without moving anything inside it.
    if (in == Struct::File && field == 4) return Struct::RowGroup;               // row_groups
    if (in == Struct::RowGroup && field == 1) return Struct::ColumnChunk;        // columns
    if (in == Struct::ColumnChunk && field == 3) return Struct::ColumnMetaData;  // meta_data
    if (in == Struct::OffsetIndex && field == 1) return Struct::PageLocation;    // page_locations
    return Struct::Other;
  }

  bool byte(std::uint8_t& value) {
    if (at_ >= in_.size()) return false;
    value = static_cast<std::uint8_t>(in_[at_++]);
    out_.push_back(static_cast<char>(value));
    return true;
  }
  bool skip(std::size_t count) {
    // Compared against what remains rather than computing at_ + count, which could wrap.
    if (count > in_.size() - at_) return false;
    out_.append(in_.substr(at_, count));
    at_ += count;
    return true;
  }
  // Reads a varint without copying it.
  bool read_varint(std::uint64_t& value) {
    value = 0;
    // At most ten bytes of seven bits each; a varint still continuing after that, or cut short by
    // the end of input, fails.
    for (int shift = 0; shift < 64 && at_ < in_.size(); shift += 7) {
      const auto b = static_cast<std::uint8_t>(in_[at_++]);
      value |= std::uint64_t{b & 0x7fu} << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  void put_varint(std::uint64_t value) { append_varint(out_, value); }
  bool copy_varint(std::uint64_t& value) {
    if (!read_varint(value)) return false;
    put_varint(value);
    return true;
  }
  // Replaces a varint integer with `value`.
  bool replace_varint(std::int64_t value) {
    // The old value is read only to step past it; the new one is zigzag-encoded, as the compact
    // protocol writes every i16, i32 and i64.
    std::uint64_t old = 0;
    if (!read_varint(old)) return false;
    put_varint(zigzag(value));
    return true;
  }
  // Replaces the offset of a page index structure with its place, which gives
  // the length written next.
  bool replace_index_offset(std::int32_t& length) {
    std::uint64_t raw = 0;
    if (!read_varint(raw)) return false;
    // The key is the offset as it was in the encoded file; a structure that is not in places fails
    // the whole copy.
    const auto place = places_.find(unzigzag(raw));
    if (place == places_.end()) return false;
    put_varint(zigzag(place->second.offset));
    // Both lengths start at 0 in each struct, so a length field holds the placed length only when
    // its offset field came before it, as it does when fields are written in increasing order.
    length = place->second.length;
    return true;
  }

  bool copy_struct(Struct kind, int depth) {
    if (depth > kMaxDepth) return false;
    // Each row group takes the next ordinal as it starts, so row groups are numbered in order from
    // first_ordinal; the fields inside it do not change that number.
    if (kind == Struct::RowGroup) ordinal_ = next_ordinal_++;
    // The caller has already written the field or list header, so a column chunk's range, closed
    // after its stop byte, is exactly one list element that stitched can concatenate.
    const std::size_t begin = out_.size();
    int field = 0;
    std::int32_t offset_index_length = 0, column_index_length = 0;
    for (;;) {
      std::uint8_t header = 0;
      if (!byte(header)) return false;
      // A zero byte is the stop field that ends the struct.
      if (header == 0) {
        if (kind == Struct::ColumnChunk) moved_.column_chunks.emplace_back(begin, out_.size());
        return true;
      }
      // Field ids are 16-bit: one past that is no Thrift.
      const int type = header & 0x0f;
      // The high nibble is the id's delta from the last field; zero means a zigzag varint id
      // follows instead.
      if (const int delta = header >> 4; delta != 0) {
        if (field > std::numeric_limits<std::int16_t>::max() - delta) return false;
        field += delta;
      } else {
        std::uint64_t id = 0;
        if (!copy_varint(id)) return false;
        const std::int64_t wide = unzigzag(id);
        if (wide < std::numeric_limits<std::int16_t>::min() || wide > std::numeric_limits<std::int16_t>::max())
          return false;
        field = static_cast<int>(wide);
      }
      bool copied = true;
      if (type == kI64 && is_offset(kind, field)) {
        std::uint64_t raw = 0;
        if (!read_varint(raw)) return false;
        // An offset of 4 with a shift of 996 becomes 1000; an offset of 0 (unset) or a negative
        // one is written back unchanged.
        std::int64_t offset = unzigzag(raw);
        // An offset moved past the largest file offset is refused.
        if (offset > 0 && __builtin_add_overflow(offset, shift_, &offset)) return false;
        put_varint(zigzag(offset));
      } else if (kind == Struct::ColumnChunk && type == kI64 && field == kOffsetIndexOffset) {
        copied = replace_index_offset(offset_index_length);
      } else if (kind == Struct::ColumnChunk && type == kI64 && field == kColumnIndexOffset) {
        copied = replace_index_offset(column_index_length);
      } else if (kind == Struct::ColumnChunk && type == kI32 && field == kOffsetIndexLength) {
        copied = replace_varint(offset_index_length);
      } else if (kind == Struct::ColumnChunk && type == kI32 && field == kColumnIndexLength) {
        copied = replace_varint(column_index_length);
      } else if (kind == Struct::RowGroup && type == kI16 && field == 7) {  // ordinal
        copied = replace_varint(ordinal_);
      } else if (type != kTrue && type != kFalse) {  // a boolean field's value is in its type
        const std::size_t value_begin = out_.size();
        copied = copy_value(type, inner(kind, field), depth);
        // The schema's range covers its list header and elements, which stitched writes back as
        // the value of a list field.
        if (kind == Struct::File && field == 2) moved_.schema = {value_begin, out_.size()};
      }
      if (!copied) return false;
    }
  }

  bool copy_value(int type, Struct kind, int depth) {
    std::uint64_t n = 0;
    switch (type) {
      case kTrue:
      case kFalse:
      // As list elements, booleans take one byte each, unlike boolean fields.
      case kByte: return skip(1);
      case kI16:
      case kI32:
      case kI64: return copy_varint(n);
      case kDouble: return skip(8);
      case kUuid: return skip(16);
      // Checking n against the input size first keeps the cast from truncating before skip checks
      // what remains.
      case kBinary: return copy_varint(n) && n <= in_.size() && skip(static_cast<std::size_t>(n));
      case kStruct: return copy_struct(kind, depth + 1);
      case kList:
      case kSet: {
        std::uint8_t header = 0;
        if (!byte(header)) return false;
        // The size is in the high nibble, where 15 means a varint size follows; the element type
        // is the low nibble, and each element keeps the kind of the list's field.
        n = header >> 4;
        if (n == 15 && !copy_varint(n)) return false;
        // Every element takes at least one byte of input, so a stated count larger than the input
        // fails once the input runs out.
        for (std::uint64_t i = 0; i < n; ++i) {
          if (!copy_value(header & 0x0f, kind, depth + 1)) return false;
        }
        return true;
      }
      case kMap: {
        if (!copy_varint(n)) return false;
        // An empty map has no byte of key and value types.
        if (n == 0) return true;
        std::uint8_t types = 0;
        if (!byte(types)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
          // Map keys and values are copied without moving any offsets.
          if (!copy_value(types >> 4, Struct::Other, depth + 1) ||
              !copy_value(types & 0x0f, Struct::Other, depth + 1)) {
            return false;
          }
        }
        return true;
      }
      default: return false;
    }
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string out_;
  std::int64_t shift_;
  // Held by reference, so places must outlive the mover; moved_metadata uses the mover only within
  // one call.
  const IndexPlaces& places_;
  std::int16_t next_ordinal_;
  // The ordinal of the row group being copied, written over that row group's field 7.
  std::int16_t ordinal_ = 0;
  // Collects the schema and column chunk ranges; its bytes are taken from out_ only at the end.
  MovedMetadata moved_;
};

}  // namespace

Result<MovedMetadata> moved_metadata(std::string_view serialized, MetadataRoot root, std::int64_t shift,
                                     const IndexPlaces& places, std::int16_t first_ordinal) {
  // Any root but File is read as an offset index, whose page locations are the offsets to move.
  const auto kind = root == MetadataRoot::File ? OffsetMover::Struct::File : OffsetMover::Struct::OffsetIndex;
  return OffsetMover(serialized, shift, places, first_ordinal).moved(kind);
}

}  // namespace qv_zederud::ruzezivadev2::format::parquet
