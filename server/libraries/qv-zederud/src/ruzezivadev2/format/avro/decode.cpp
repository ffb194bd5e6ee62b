/*
 * Decodes Avro binary records straight into Arrow builders. RecordDecoder::make turns the schema
 * into one tree of Node objects per top-level column. Each node is bound to the builder for its
 * part of the Arrow type, and each call to decode appends exactly one value by reading from a
 * shared Cursor. decode runs every column for one record and counts it. finish turns the builders
 * into a RecordBatch and resets the count, so decoders are reused batch after batch. Separately,
 * skip_record walks a record's bytes without building anything and reports whether it fits before
 * the cursor's end. max_width bounds a record's encoded size where the schema allows it.
 */
#include "ruzezivadev2/format/avro/decode.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <arrow/array/builder_binary.h>
#include <arrow/array/builder_decimal.h>
#include <arrow/array/builder_nested.h>
#include <arrow/array/builder_primitive.h>
#include <arrow/builder.h>
#include <arrow/record_batch.h>
#include <arrow/util/decimal.h>
#include <arrow/util/utf8.h>
#include <fmt/format.h>

#include "ruzezivadev2/format/avro/container.h"
#include "ruzezivadev2/format/avro/source.h"

namespace qv_zederud::ruzezivadev2::format::avro {

// Bounds an item count read from the data before any item is decoded. Items that take no bytes
// (width 0) draw on a per-block budget, since byte room cannot bound them. For other items,
// `count` may be at most room / width: with room 250 and width 3, 83 items pass and 84 fail.
bool Cursor::claim(std::uint64_t count, std::size_t width, std::size_t room) {
  if (width == 0) {
    if (count > zero_width_left) {
      return fail(fmt::format("{} empty items exceed the limit of {} per block", count, kMaxZeroWidthItems));
    }
    zero_width_left -= count;
    return true;
  }
  if (count > room / width) return fail(fmt::format("{} items cannot fit in the {} bytes left", count, room));
  return true;
}

// Each decode either appends one value and returns true, or records an error on the cursor and
// returns false.
class Node {
 public:
  virtual ~Node() = default;
  // Appends one value to the node's builder.
  virtual bool decode(Cursor& c) = 0;
};

namespace {

// A node that appends to a builder of type B.
template <class B>
class NodeOf : public Node {
 protected:
  // The cast is unchecked, so the builder handed in must really be a B. make_node picks B from the
  // same schema that shaped the Arrow type.
  explicit NodeOf(arrow::ArrayBuilder* builder) : builder_(static_cast<B*>(builder)) {}
  B* builder_;
};

// Turns a failed Arrow append into a cursor error and returns from the enclosing decode with the
// result of fail.
#define QV_AVRO_APPEND(c, expr)                                             \
  do {                                                                      \
    const ::arrow::Status qv_avro_status_ = (expr);                         \
    if (!qv_avro_status_.ok()) return (c).fail(qv_avro_status_.ToString()); \
  } while (0)

[[gnu::always_inline]] inline bool read_long(Cursor& c, std::int64_t& value) {
  // A single byte under 0x80 is a whole varint. It is decoded without the loop, which covers small
  // values, lengths and branch indices.
  if (c.p != c.end && *c.p < 0x80) {
    const std::uint64_t u = *c.p++;
    value = static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
    return true;
  }
  std::uint64_t u = 0;
  for (int i = 0; i < 10; ++i) {
    if (c.p == c.end) return c.fail("record data ends early");
    const std::uint8_t byte = *c.p++;
    u |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      value = static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
      return true;
    }
  }
  return c.fail("varint longer than 10 bytes");
}

// A byte length followed by that many bytes within the block.
inline bool read_length(Cursor& c, std::size_t& length) {
  std::int64_t value = 0;
  if (!read_long(c, value)) return false;
  // A length must fit in the bytes the cursor has left. With 5 bytes left, for example, a length
  // of 6 fails here, before any byte is read.
  if (value < 0 || static_cast<std::uint64_t>(value) > c.left()) {
    return c.fail(fmt::format("length {} runs past the end of the block", value));
  }
  length = static_cast<std::size_t>(value);
  return true;
}

// The item count of the next block of an array or map: 0 ends it; a negative
// count is followed by the block's byte size, which is not needed here.
inline bool read_item_count(Cursor& c, std::size_t width, std::int64_t& count) {
  if (!read_long(c, count)) return false;
  if (count < 0) {
    if (count == INT64_MIN) return c.fail("item count out of range");
    count = -count;
    std::int64_t bytes = 0;
    if (!read_long(c, bytes)) return false;
  }
  // `width` is the least number of bytes one item takes, so claim can reject counts that the rest
  // of the block could not hold.
  return c.claim(static_cast<std::uint64_t>(count), width);
}

class NullNode final : public NodeOf<arrow::NullBuilder> {
 public:
  explicit NullNode(arrow::ArrayBuilder* builder) : NodeOf(builder) {}
  bool decode(Cursor& c) override {
    QV_AVRO_APPEND(c, builder_->AppendNull());
    return true;
  }
};

class BooleanNode final : public NodeOf<arrow::BooleanBuilder> {
 public:
  explicit BooleanNode(arrow::ArrayBuilder* builder) : NodeOf(builder) {}
  bool decode(Cursor& c) override {
    if (c.p == c.end) return c.fail("record data ends early");
    // Any nonzero byte reads as true.
    QV_AVRO_APPEND(c, builder_->Append(*c.p++ != 0));
    return true;
  }
};

// int and long, with the date, time and timestamp types stored in them.
template <class ArrowType, bool kInt>
class IntegerNode final : public NodeOf<arrow::NumericBuilder<ArrowType>> {
 public:
  explicit IntegerNode(arrow::ArrayBuilder* builder) : NodeOf<arrow::NumericBuilder<ArrowType>>(builder) {}
  bool decode(Cursor& c) override {
    std::int64_t value = 0;
    if (!read_long(c, value)) return false;
    if constexpr (kInt) {
      // An Avro int is a varint that can carry a full 64-bit value, so it is range-checked before
      // it is narrowed to 32 bits.
      if (value < INT32_MIN || value > INT32_MAX) return c.fail(fmt::format("int value {} out of range", value));
    }
    QV_AVRO_APPEND(c, this->builder_->Append(static_cast<typename ArrowType::c_type>(value)));
    return true;
  }
};

template <class ArrowType>
class FloatingNode final : public NodeOf<arrow::NumericBuilder<ArrowType>> {
 public:
  using Value = typename ArrowType::c_type;
  explicit FloatingNode(arrow::ArrayBuilder* builder) : NodeOf<arrow::NumericBuilder<ArrowType>>(builder) {}
  bool decode(Cursor& c) override {
    if (c.left() < sizeof(Value)) return c.fail("record data ends early");
    Value value;
    // The raw 4 or 8 bytes are copied as stored. memcpy is used because c.p need not be aligned
    // for Value.
    std::memcpy(&value, c.p, sizeof(Value));
    c.p += sizeof(Value);
    QV_AVRO_APPEND(c, this->builder_->Append(value));
    return true;
  }
};

template <class Builder, bool kText>
class BytesNode final : public NodeOf<Builder> {
 public:
  explicit BytesNode(arrow::ArrayBuilder* builder) : NodeOf<Builder>(builder) {}
  bool decode(Cursor& c) override {
    std::size_t length = 0;
    if (!read_length(c, length)) return false;
    if constexpr (kText) {
      // Strings are checked whole before they are appended, so a bad string leaves the builder
      // untouched.
      if (!arrow::util::ValidateUTF8(c.p, static_cast<std::int64_t>(length))) {
        return c.fail("string is not valid UTF-8");
      }
    }
    // The cast to int32 cannot truncate, because read_length bounds `length` by the bytes left in
    // a block. A block holds at most kMaxBlockBytes.
    QV_AVRO_APPEND(c, this->builder_->Append(c.p, static_cast<std::int32_t>(length)));
    c.p += length;
    return true;
  }
};

class EnumNode final : public NodeOf<arrow::StringBuilder> {
 public:
  EnumNode(arrow::ArrayBuilder* builder, std::vector<std::string> symbols)
      : NodeOf(builder), symbols_(std::move(symbols)) {}
  bool decode(Cursor& c) override {
    std::int64_t index = 0;
    if (!read_long(c, index)) return false;
    // The index selects a symbol by position. With 3 symbols, for example, indices 0 to 2 pass and
    // 3 or -1 fail.
    if (index < 0 || static_cast<std::uint64_t>(index) >= symbols_.size()) {
      return c.fail(
          fmt::format("enum index {} out of range (0 to {})", index, static_cast<std::int64_t>(symbols_.size()) - 1));
    }
    QV_AVRO_APPEND(c, builder_->Append(symbols_[static_cast<std::size_t>(index)]));
    return true;
  }

 private:
  std::vector<std::string> symbols_;
};

class FixedNode final : public NodeOf<arrow::FixedSizeBinaryBuilder> {
 public:
  FixedNode(arrow::ArrayBuilder* builder, std::size_t size) : NodeOf(builder), size_(size) {}
  bool decode(Cursor& c) override {
    if (c.left() < size_) return c.fail("record data ends early");
    // The builder reads its own byte width from c.p, so that width must equal size_. The bounds
    // check above uses size_.
    QV_AVRO_APPEND(c, builder_->Append(c.p));
    c.p += size_;
    return true;
  }

 private:
  std::size_t size_;
};

// A uuid held in 16 fixed bytes, as its text form.
class UuidFixedNode final : public NodeOf<arrow::StringBuilder> {
 public:
  explicit UuidFixedNode(arrow::ArrayBuilder* builder) : NodeOf(builder) {}
  bool decode(Cursor& c) override {
    if (c.left() < 16) return c.fail("record data ends early");
    static const char digits[] = "0123456789abcdef";
    char text[36];
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
      // Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 grouping. Thirty-two hex
      // digits and four dashes make 36 characters.
      if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
      text[at++] = digits[c.p[i] >> 4];
      text[at++] = digits[c.p[i] & 15];
    }
    c.p += 16;
    QV_AVRO_APPEND(c, builder_->Append(text, 36));
    return true;
  }
};

// Two's complement big-endian unscaled values, in bytes (fixed_size 0) or fixed.
template <class Builder, class Decimal>
class DecimalNode final : public NodeOf<Builder> {
 public:
  DecimalNode(arrow::ArrayBuilder* builder, std::size_t fixed_size, int precision)
      : NodeOf<Builder>(builder), fixed_size_(fixed_size), precision_(precision) {}
  bool decode(Cursor& c) override {
    std::size_t length = fixed_size_;
    if (length == 0) {
      if (!read_length(c, length)) return false;
    } else if (c.left() < length) {
      return c.fail("record data ends early");
    }
    // The cursor moves past the whole stored value before the redundant sign bytes are stripped.
    // For example, FF FF 80 becomes 80 (-128), and 00 00 7F becomes 7F.
    const std::uint8_t* data = c.p;
    c.p += length;
    // Leading bytes that only repeat the sign.
    while (length > 1 && ((data[0] == 0 && (data[1] & 0x80) == 0) || (data[0] == 0xff && (data[1] & 0x80) != 0))) {
      ++data;
      --length;
    }
    Decimal value;
    // After stripping, a value longer than the Decimal type is out of range. An empty bytes value
    // keeps the default of zero.
    if (length > sizeof(Decimal)) return c.fail("decimal value out of range");
    if (length > 0) {
      auto parsed = Decimal::FromBigEndian(data, static_cast<std::int32_t>(length));
      if (!parsed.ok()) return c.fail(parsed.status().ToString());
      value = *parsed;
    }
    if (!value.FitsInPrecision(precision_)) {
      return c.fail(fmt::format("decimal value has more than {} digits", precision_));
    }
    QV_AVRO_APPEND(c, this->builder_->Append(value));
    return true;
  }

 private:
  std::size_t fixed_size_;
  int precision_;
};

class RecordNode final : public NodeOf<arrow::StructBuilder> {
 public:
  RecordNode(arrow::ArrayBuilder* builder, std::vector<std::unique_ptr<Node>> fields)
      : NodeOf(builder), fields_(std::move(fields)) {}
  bool decode(Cursor& c) override {
    // Marks the struct slot present. Each field then appends to its own child builder, in schema
    // order.
    QV_AVRO_APPEND(c, builder_->Append());
    for (auto& field : fields_) {
      if (!field->decode(c)) return false;
    }
    return true;
  }

 private:
  std::vector<std::unique_ptr<Node>> fields_;
};

// Arrays, and maps as arrays of entries: blocks of items until an empty one.
template <class Builder>
class BlocksNode final : public NodeOf<Builder> {
 public:
  BlocksNode(arrow::ArrayBuilder* builder, std::unique_ptr<Node> items, std::size_t width)
      : NodeOf<Builder>(builder), items_(std::move(items)), width_(width) {}
  bool decode(Cursor& c) override {
    // Opens one list or map entry. The items that follow go into the child builder until a block
    // with count 0 closes the entry.
    QV_AVRO_APPEND(c, this->builder_->Append());
    for (;;) {
      std::int64_t count = 0;
      if (!read_item_count(c, width_, count)) return false;
      if (count == 0) return true;
      for (std::int64_t i = 0; i < count; ++i) {
        if (!items_->decode(c)) return false;
      }
    }
  }

 private:
  std::unique_ptr<Node> items_;
  std::size_t width_;
};

// A key and its value in a map.
class EntryNode final : public Node {
 public:
  EntryNode(std::unique_ptr<Node> key, std::unique_ptr<Node> value) : key_(std::move(key)), value_(std::move(value)) {}
  // The key is decoded before the value, matching the order in which a map entry is stored.
  bool decode(Cursor& c) override { return key_->decode(c) && value_->decode(c); }

 private:
  std::unique_ptr<Node> key_;
  std::unique_ptr<Node> value_;
};

// A union of null and one other type; a union of one type (`null_at` -1).
class UnionNode final : public NodeOf<arrow::ArrayBuilder> {
 public:
  UnionNode(arrow::ArrayBuilder* builder, int null_at, std::unique_ptr<Node> value)
      : NodeOf(builder), null_at_(null_at), value_(std::move(value)) {}
  bool decode(Cursor& c) override {
    std::int64_t branch = 0;
    if (!read_long(c, branch)) return false;
    // null_at_ is the position of the null branch. For ["null","long"], branch 0 appends null,
    // branch 1 decodes a long, and any other branch fails.
    if (branch == null_at_) {
      QV_AVRO_APPEND(c, builder_->AppendNull());
      return true;
    }
    // The value's branch is the one that is not null; a single-type union accepts only branch 0.
    if (branch != (null_at_ < 0 ? 0 : 1 - null_at_)) {
      return c.fail(fmt::format("union branch {} out of range", branch));
    }
    return value_->decode(c);
  }

 private:
  std::int64_t null_at_;
  std::unique_ptr<Node> value_;
};

Result<std::unique_ptr<Node>> make_node(const Schema& schema, arrow::ArrayBuilder* builder);

template <class Builder, class Decimal>
std::unique_ptr<Node> decimal_node(const Schema& schema, arrow::ArrayBuilder* builder) {
  // A bytes-backed decimal has fixed size 0, which tells DecimalNode to read a length prefix for
  // each value.
  const std::size_t fixed = schema.type == Type::Fixed ? schema.size : 0;
  return std::make_unique<DecimalNode<Builder, Decimal>>(builder, fixed, schema.precision);
}

Result<std::unique_ptr<Node>> make_logical(const Schema& schema, arrow::ArrayBuilder* builder) {
  // Decimal picks 128- or 256-bit decoding by the builder's Arrow type, not by the schema. Every
  // logical type not listed falls to the timestamp case, stored as a 64-bit long.
  switch (schema.logical) {
    case Logical::Date: return std::unique_ptr<Node>(std::make_unique<IntegerNode<arrow::Date32Type, true>>(builder));
    case Logical::TimeMillis:
      return std::unique_ptr<Node>(std::make_unique<IntegerNode<arrow::Time32Type, true>>(builder));
    case Logical::TimeMicros:
      return std::unique_ptr<Node>(std::make_unique<IntegerNode<arrow::Time64Type, false>>(builder));
    case Logical::Uuid:
      if (schema.type == Type::Fixed) return std::unique_ptr<Node>(std::make_unique<UuidFixedNode>(builder));
      return std::unique_ptr<Node>(std::make_unique<BytesNode<arrow::StringBuilder, true>>(builder));
    case Logical::Decimal:
      if (builder->type()->id() == arrow::Type::DECIMAL128) {
        return decimal_node<arrow::Decimal128Builder, arrow::Decimal128>(schema, builder);
      }
      return decimal_node<arrow::Decimal256Builder, arrow::Decimal256>(schema, builder);
    default:  // the timestamps
      return std::unique_ptr<Node>(std::make_unique<IntegerNode<arrow::TimestampType, false>>(builder));
  }
}

Result<std::unique_ptr<Node>> make_node(const Schema& schema, arrow::ArrayBuilder* builder) {
  // Logical types are handled first, so their node replaces the one for the underlying type.
  if (schema.logical != Logical::None) return make_logical(schema, builder);
  std::unique_ptr<Node> node;
  switch (schema.type) {
    case Type::Null: node = std::make_unique<NullNode>(builder); break;
    case Type::Boolean: node = std::make_unique<BooleanNode>(builder); break;
    case Type::Int: node = std::make_unique<IntegerNode<arrow::Int32Type, true>>(builder); break;
    case Type::Long: node = std::make_unique<IntegerNode<arrow::Int64Type, false>>(builder); break;
    case Type::Float: node = std::make_unique<FloatingNode<arrow::FloatType>>(builder); break;
    case Type::Double: node = std::make_unique<FloatingNode<arrow::DoubleType>>(builder); break;
    case Type::Bytes: node = std::make_unique<BytesNode<arrow::BinaryBuilder, false>>(builder); break;
    case Type::String: node = std::make_unique<BytesNode<arrow::StringBuilder, true>>(builder); break;
    case Type::Enum: node = std::make_unique<EnumNode>(builder, schema.symbols); break;
    case Type::Fixed: node = std::make_unique<FixedNode>(builder, schema.size); break;
    case Type::Record: {
      auto* record = static_cast<arrow::StructBuilder*>(builder);
      std::vector<std::unique_ptr<Node>> fields;
      for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        QV_TRY(auto field, make_node(*schema.fields[i].type, record->field_builder(static_cast<int>(i))));
        fields.push_back(std::move(field));
      }
      node = std::make_unique<RecordNode>(builder, std::move(fields));
      break;
    }
    case Type::Array: {
      QV_TRY(auto items, make_node(*schema.items, static_cast<arrow::ListBuilder*>(builder)->value_builder()));
      node = std::make_unique<BlocksNode<arrow::ListBuilder>>(builder, std::move(items), schema.items->min_width);
      break;
    }
    case Type::Map: {
      auto* map = static_cast<arrow::MapBuilder*>(builder);
      QV_TRY(auto values, make_node(*schema.items, map->item_builder()));
      auto entry = std::make_unique<EntryNode>(
          std::make_unique<BytesNode<arrow::StringBuilder, true>>(map->key_builder()), std::move(values));
      // A map entry takes at least one more byte than its value: the key's length varint.
      node = std::make_unique<BlocksNode<arrow::MapBuilder>>(builder, std::move(entry), schema.items->min_width + 1);
      break;
    }
    case Type::Union: {
      // The value node shares the union's builder, so nulls and values land in one column. Unions
      // that are neither nullable nor single-type fail with the error that arrow_type gives for
      // them.
      const int null_at = nullable_index(schema);
      if (null_at < 0 && schema.branches.size() != 1) return arrow_type(schema).error();
      const Schema& value = *schema.branches[null_at < 0 ? 0 : 1 - null_at];
      QV_TRY(auto inner, make_node(value, builder));
      node = std::make_unique<UnionNode>(builder, null_at, std::move(inner));
      break;
    }
  }
  return node;
}

// A varint as decoding reads it; one that the cursor's end cuts goes on past it.
Extent skip_long(Cursor& c, std::int64_t& value) {
  // A read_long failure with the cursor at its end means the varint was cut off there, which is
  // Past. Otherwise it ran over 10 bytes, which is Invalid.
  if (read_long(c, value)) return Extent::Inside;
  return c.p == c.end ? Extent::Past : Extent::Invalid;
}

Extent skip_bytes(Cursor& c, std::uint64_t length) {
  // Too few bytes counts as Past, not Invalid: the value may continue beyond the cursor's end.
  if (length > c.left()) return Extent::Past;
  c.p += length;
  return Extent::Inside;
}

// A byte length and its bytes.
Extent skip_length(Cursor& c) {
  std::int64_t length = 0;
  if (auto extent = skip_long(c, length); extent != Extent::Inside) return extent;
  // A negative length can never be valid, however many bytes follow.
  if (length < 0) return Extent::Invalid;
  return skip_bytes(c, static_cast<std::uint64_t>(length));
}

Extent skip_value(const Schema& schema, Cursor& c);

// The blocks of items of an array or map, until an empty one.
Extent skip_items(const Schema& schema, Cursor& c) {
  const bool map = schema.type == Type::Map;
  // This matches the widths make_node gives BlocksNode, with one more byte per map entry for the
  // key's length.
  const std::size_t width = schema.items->min_width + (map ? 1 : 0);
  for (;;) {
    std::int64_t count = 0;
    if (auto extent = skip_long(c, count); extent != Extent::Inside) return extent;
    if (count == 0) return Extent::Inside;
    if (count < 0) {
      if (count == INT64_MIN) return Extent::Invalid;
      count = -count;
      std::int64_t bytes = 0;
      if (auto extent = skip_long(c, bytes); extent != Extent::Inside) return extent;
    }
    // Zero-width items draw on the same per-block budget that decoding uses. Without that, a large
    // count of them would cost no bytes.
    if (width == 0 && !c.claim(static_cast<std::uint64_t>(count), 0)) return Extent::Invalid;
    // Here more items than the bytes left could hold means the record runs past the cursor end
    // (Past). It is not Invalid.
    if (width != 0 && static_cast<std::uint64_t>(count) > c.left() / width) return Extent::Past;
    for (std::int64_t i = 0; i < count; ++i) {
      if (map) {
        if (auto extent = skip_length(c); extent != Extent::Inside) return extent;
      }
      if (auto extent = skip_value(*schema.items, c); extent != Extent::Inside) return extent;
    }
  }
}

// Logical types change nothing in how a value is laid out.
Extent skip_value(const Schema& schema, Cursor& c) {
  std::int64_t value = 0;
  switch (schema.type) {
    case Type::Null: return Extent::Inside;
    case Type::Boolean: return skip_bytes(c, 1);
    case Type::Int:
    case Type::Long:
    case Type::Enum: return skip_long(c, value);
    case Type::Float: return skip_bytes(c, 4);
    case Type::Double: return skip_bytes(c, 8);
    case Type::Bytes:
    case Type::String: return skip_length(c);
    case Type::Fixed: return skip_bytes(c, schema.size);
    case Type::Record:
      for (const auto& field : schema.fields) {
        if (auto extent = skip_value(*field.type, c); extent != Extent::Inside) return extent;
      }
      return Extent::Inside;
    case Type::Array:
    case Type::Map: return skip_items(schema, c);
    case Type::Union: {
      if (auto extent = skip_long(c, value); extent != Extent::Inside) return extent;
      // Skipping accepts any branch the schema lists, since only the layout matters here.
      if (value < 0 || static_cast<std::uint64_t>(value) >= schema.branches.size()) return Extent::Invalid;
      return skip_value(*schema.branches[static_cast<std::size_t>(value)], c);
    }
  }
  return Extent::Invalid;
}

}  // namespace

Extent skip_record(const Schema& schema, Cursor& cursor) { return skip_value(schema, cursor); }

// Gives the most bytes one value of `schema` can take. It gives nothing when there is no bound
// (bytes, strings, arrays, maps) or when the bound passes kMaxBlockBytes.
std::optional<std::size_t> max_width(const Schema& schema) {
  // A varint is read up to its tenth byte, whatever the type it holds.
  constexpr std::size_t kVarint = 10;
  std::size_t width = 0;
  switch (schema.type) {
    case Type::Null: return 0;
    case Type::Boolean: return 1;
    case Type::Int:
    case Type::Long:
    case Type::Enum: return kVarint;
    case Type::Float: return 4;
    case Type::Double: return 8;
    case Type::Fixed: width = schema.size; break;
    case Type::Bytes:
    case Type::String:
    case Type::Array:
    case Type::Map: return std::nullopt;
    case Type::Record:
      for (const auto& field : schema.fields) {
        auto field_width = max_width(*field.type);
        if (!field_width) return std::nullopt;
        width += *field_width;
        if (width > kMaxBlockBytes) return std::nullopt;
      }
      break;
    case Type::Union:
      for (const auto& branch : schema.branches) {
        auto branch_width = max_width(*branch);
        if (!branch_width) return std::nullopt;
        // A union adds the branch index varint to its widest branch. For [null, long], for
        // example, the width is max(10 + 0, 10 + 10) = 20.
        width = std::max(width, kVarint + *branch_width);
      }
      break;
  }
  // Checked again after the switch, because a fixed size alone can pass the limit.
  if (width > kMaxBlockBytes) return std::nullopt;
  return width;
}

RecordDecoder::~RecordDecoder() = default;

// arrow_schema must hold one field per column, in the order of the record's fields. Field i's type
// must be the type make_node expects for column i.
Result<std::unique_ptr<RecordDecoder>> RecordDecoder::make(const Schema& schema,
                                                           std::shared_ptr<arrow::Schema> arrow_schema) {
  // The UTF-8 validator's tables.
  static std::once_flag utf8;
  // The UTF-8 tables are set up once, even when decoders are made on several threads, before any
  // string is validated.
  std::call_once(utf8, arrow::util::InitializeUTF8);
  std::unique_ptr<RecordDecoder> out(new RecordDecoder());
  out->schema_ = std::move(arrow_schema);
  std::vector<const Schema*> columns;
  // A top-level record gives one column per field. Any other schema is decoded as a single column.
  if (schema.type == Type::Record) {
    for (const auto& field : schema.fields) columns.push_back(field.type.get());
  } else {
    columns.push_back(&schema);
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto made = arrow::MakeBuilder(out->schema_->field(static_cast<int>(i))->type());
    if (!made.ok()) return avro_error(made.status().ToString());
    out->builders_.push_back(std::move(made).ValueOrDie());
    QV_TRY(auto node, make_node(*columns[i], out->builders_.back().get()));
    out->columns_.push_back(std::move(node));
  }
  return out;
}

bool RecordDecoder::decode(Cursor& cursor) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i]->decode(cursor)) {
      // Prefixes the error with the column's name. The nodes' own messages do not name the column.
      cursor.error = fmt::format("column '{}': {}", schema_->field(static_cast<int>(i))->name(), cursor.error);
      return false;
    }
  }
  // Only records that decoded in full are counted.
  ++pending_;
  return true;
}

// Finishing an Arrow builder also resets it, so after this call the decoder starts a new batch
// with empty builders.
Result<std::shared_ptr<arrow::RecordBatch>> RecordDecoder::finish() {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  for (auto& builder : builders_) {
    auto array = builder->Finish();
    if (!array.ok()) return avro_error(array.status().ToString());
    arrays.push_back(std::move(array).ValueOrDie());
  }
  // The row count is taken, then cleared, before the batch is made, so the next batch counts from
  // zero.
  const std::int64_t rows = pending_;
  pending_ = 0;
  return arrow::RecordBatch::Make(schema_, rows, std::move(arrays));
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
