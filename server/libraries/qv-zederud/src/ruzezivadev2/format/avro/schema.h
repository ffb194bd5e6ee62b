#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"

// Avro schemas: parsed from the JSON of a file header, mapped to Arrow, and
// written back as JSON. Internal to the Avro module.
namespace qv_zederud::ruzezivadev2::format::avro {

enum class Type : std::uint8_t {
  Null,
  Boolean,
  Int,
  Long,
  Float,
  Double,
  Bytes,
  String,
  Record,
  Enum,
  Array,
  Map,
  Fixed,
  Union
};

enum class Logical : std::uint8_t {
  None,
  Date,
  TimeMillis,
  TimeMicros,
  TimestampMillis,
  TimestampMicros,
  TimestampNanos,
  LocalTimestampMillis,
  LocalTimestampMicros,
  LocalTimestampNanos,
  Decimal,
  Uuid,
};

struct Schema;
using SchemaPtr = std::shared_ptr<const Schema>;

struct Field {
  std::string name;
  SchemaPtr type;
  bool default_null = false;  // written as "default": null
};

struct Schema {
  Type type = Type::Null;
  Logical logical = Logical::None;
  std::string name;                  // full name of a record, enum or fixed
  std::vector<Field> fields;         // record
  std::vector<std::string> symbols;  // enum
  std::vector<SchemaPtr> branches;   // union
  SchemaPtr items;                   // array items, map values
  std::size_t size = 0;              // fixed
  int precision = 0;                 // decimal
  int scale = 0;                     // decimal
  // The unit of a duration written as a long ("s", "ms", "us" or "ns"): a
  // property of the schema that readers ignore. Written, never parsed.
  std::string unit;
  // Fewest bytes one value takes; 0 for null and records of such fields.
  std::size_t min_width = 0;
  // Nesting levels below and including this node.
  std::size_t depth = 1;
  // Nodes below and including this one, references to named types expanded.
  std::size_t nodes = 1;
};

inline constexpr std::size_t kMaxSchemaDepth = 64;
// Nodes of the schema with every reference to a named type expanded.
inline constexpr std::size_t kMaxSchemaNodes = 100000;

// Parses schema JSON. Unknown type names, recursive types, too deep or too large
// schemas fail with "avro: ...". A logical type that does not fit its type is
// ignored, as the format asks.
Result<SchemaPtr> parse_schema(std::string_view json);

std::string to_json(const Schema& schema);

// Fills min_width, depth and nodes of a node built in code from its children.
void measure(Schema& schema);

// The index of the null branch of a union of null and one other type; -1 for
// every other schema.
int nullable_index(const Schema& schema);

// The Arrow type of a value; unions other than null and one type fail.
Result<std::shared_ptr<arrow::DataType>> arrow_type(const Schema& schema);

// The Arrow schema of a file: the fields of a top-level record, or one column
// "value" for any other top-level type.
Result<std::shared_ptr<arrow::Schema>> arrow_schema(const Schema& schema);

}  // namespace qv_zederud::ruzezivadev2::format::avro
