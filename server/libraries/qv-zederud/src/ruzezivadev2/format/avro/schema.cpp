/*
 * Parses Avro schema JSON into a tree of shared Schema nodes, writes such a tree back as JSON, and
 * maps it to Arrow types. parse_schema first bounds JSON nesting with a cheap text scan, and then
 * Parser walks the parsed value recursively. Named types (records, enums, fixed) are registered by
 * full name, so later references resolve to the same node. Every node passes through finish and
 * measure, which compute its depth, its expanded node count and the minimum encoded width that the
 * reader checks block record counts against. arrow_type maps logical types first and physical
 * types second, and a union of null and one type becomes a nullable field.
 */
#include "ruzezivadev2/format/avro/schema.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <arrow/type.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ruzezivadev2/format/avro/container.h"
#include "ruzezivadev2/format/avro/source.h"

namespace qv_zederud::ruzezivadev2::format::avro {
namespace {

using nlohmann::json;

// The text scan allows twice the schema depth plus eight JSON levels. It only has to stop extreme
// nesting before the recursive JSON parser runs; the exact limit is enforced by parse and finish.
constexpr std::size_t kMaxJsonDepth = 2 * kMaxSchemaDepth + 8;
// This is the largest precision of Arrow's decimal256, the widest decimal this code maps to.
constexpr int kMaxDecimalPrecision = 76;

// The table is built once, on the first call. Its keys view string literals, so they stay valid.
const std::map<std::string_view, Type>& primitives() {
  static const std::map<std::string_view, Type> all{
      {"null", Type::Null},   {"boolean", Type::Boolean}, {"int", Type::Int},     {"long", Type::Long},
      {"float", Type::Float}, {"double", Type::Double},   {"bytes", Type::Bytes}, {"string", Type::String}};
  return all;
}

// The array is indexed by the Type value, so the names must stay in the enum's order.
const char* type_name(Type type) {
  static const char* const names[] = {"null",   "boolean", "int",  "long",  "float", "double", "bytes",
                                      "string", "record",  "enum", "array", "map",   "fixed",  "union"};
  return names[static_cast<std::size_t>(type)];
}

struct LogicalName {
  Logical logical;
  const char* name;
  Type base;
};

// Each logical name applies only over its base type. apply_logical checks both, so for example
// "date" on a long is dropped.
constexpr LogicalName kLogicalNames[] = {
    {Logical::Date, "date", Type::Int},
    {Logical::TimeMillis, "time-millis", Type::Int},
    {Logical::TimeMicros, "time-micros", Type::Long},
    {Logical::TimestampMillis, "timestamp-millis", Type::Long},
    {Logical::TimestampMicros, "timestamp-micros", Type::Long},
    {Logical::TimestampNanos, "timestamp-nanos", Type::Long},
    {Logical::LocalTimestampMillis, "local-timestamp-millis", Type::Long},
    {Logical::LocalTimestampMicros, "local-timestamp-micros", Type::Long},
    {Logical::LocalTimestampNanos, "local-timestamp-nanos", Type::Long},
};

// The most decimal digits a two's complement number of `size` bytes holds.
int max_precision_of_fixed(std::size_t size) {
  if (size == 0) return 0;
  if (size > 32) return kMaxDecimalPrecision;
  // A two's complement number of `size` bytes has 8*size-1 magnitude bits, which hold
  // floor((8*size-1)*log10 2) full decimal digits. For example, 16 bytes gives
  // floor(127*0.30103)=38 and 8 bytes gives 18. At 32 bytes the formula reaches 76, so larger
  // sizes are capped there.
  return static_cast<int>(std::floor(static_cast<double>(8 * size - 1) * std::log10(2.0)));
}

// Nesting of arrays and objects in JSON text, stopping early past `limit`; the
// JSON parser and the destructor of its value recurse.
std::size_t json_depth(std::string_view text, std::size_t limit) {
  // Brackets inside strings are skipped by tracking quotes and backslash escapes, so a name such
  // as "[x" adds no depth. An unmatched closer never takes the depth below zero.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // The scan stops at the first level past the limit, so for deep text the result is limit+1
      // and the rest of the text is not read.
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

class Parser {
 public:
  // A string names a primitive or a defined type, an array is a union, and an object dispatches on
  // its "type" key. The level starts at 1 and grows by one per nested schema.
  Result<SchemaPtr> parse(const json& node, const std::string& space, std::size_t level) {
    if (level > kMaxSchemaDepth) return avro_error(fmt::format("schema nests deeper than {} levels", kMaxSchemaDepth));
    if (node.is_string()) return named_or_primitive(node.get<std::string>(), space);
    if (node.is_array()) return parse_union(node, space, level);
    if (!node.is_object()) return avro_error(fmt::format("invalid schema: {}", node.dump()));
    auto type = node.find("type");
    if (type == node.end()) return avro_error(fmt::format("schema object without a type: {}", node.dump()));
    // A non-string "type" is itself the schema. For example,
    // {"type":{"type":"array","items":"int"}} yields the inner array, and other keys of the outer
    // object, such as logicalType, are dropped.
    if (!type->is_string()) return parse(*type, space, level + 1);
    const std::string name = type->get<std::string>();
    std::shared_ptr<Schema> out;
    if (auto it = primitives().find(name); it != primitives().end()) {
      out = std::make_shared<Schema>();
      out->type = it->second;
    } else if (name == "record" || name == "error") {
      return parse_record(node, space, level);
    } else if (name == "enum") {
      return parse_enum(node, space);
    } else if (name == "fixed") {
      QV_TRY(out, parse_fixed(node, space));
    } else if (name == "array" || name == "map") {
      const char* key = name == "array" ? "items" : "values";
      auto inner = node.find(key);
      if (inner == node.end()) return avro_error(fmt::format("{} schema without {}", name, key));
      out = std::make_shared<Schema>();
      out->type = name == "array" ? Type::Array : Type::Map;
      QV_TRY(out->items, parse(*inner, space, level + 1));
    } else {
      // An unknown type word is taken as a reference to a named type, e.g. {"type":"Point"}; any
      // logicalType beside it is dropped.
      return named_or_primitive(name, space);
    }
    apply_logical(node, *out);
    return finish(std::move(out));
  }

 private:
  // Children are measured before their parent, so depth and node counts add up from the bottom. A
  // named type referenced twice counts twice, which is the expanded size the limit bounds.
  Result<SchemaPtr> finish(std::shared_ptr<Schema> node) {
    measure(*node);
    if (node->depth > kMaxSchemaDepth) {
      return avro_error(fmt::format("schema nests deeper than {} levels", kMaxSchemaDepth));
    }
    if (node->nodes > kMaxSchemaNodes) {
      return avro_error(
          fmt::format("schema has more than {} nodes once its named types are expanded", kMaxSchemaNodes));
    }
    return SchemaPtr(std::move(node));
  }

  Result<SchemaPtr> named_or_primitive(const std::string& name, const std::string& space) {
    if (auto it = primitives().find(name); it != primitives().end()) {
      auto out = std::make_shared<Schema>();
      out->type = it->second;
      return finish(std::move(out));
    }
    std::vector<std::string> candidates;
    // For example, "Point" inside namespace "geo" tries "geo.Point" first and then "Point". A
    // dotted name is tried only as given.
    if (name.find('.') == std::string::npos && !space.empty()) candidates.push_back(space + "." + name);
    candidates.push_back(name);
    for (const auto& full : candidates) {
      // A name still in open_ belongs to a record whose fields are being parsed, so a reference to
      // it is reported as recursion instead of being resolved.
      if (open_.count(full) != 0) {
        return avro_error(fmt::format("recursive schema: type '{}' contains itself", full));
      }
      // A reference returns the very node its definition produced, already measured.
      if (auto it = named_.find(full); it != named_.end()) return it->second;
    }
    return avro_error(fmt::format("unknown type '{}'", name));
  }

  // The full name of a named type and the namespace its members inherit.
  Result<std::pair<std::string, std::string>> full_name(const json& node, const std::string& space) {
    auto name = node.find("name");
    if (name == node.end() || !name->is_string() || name->get<std::string>().empty()) {
      return avro_error(fmt::format("named type without a name: {}", node.dump()));
    }
    std::string text = name->get<std::string>();
    // A dotted name is already full, and its prefix becomes the namespace whatever the namespace
    // key says: "a.b.C" gives ("a.b.C", "a.b").
    if (auto dot = text.rfind('.'); dot != std::string::npos) return std::pair{text, text.substr(0, dot)};
    std::string own = space;
    if (auto ns = node.find("namespace"); ns != node.end() && ns->is_string()) own = ns->get<std::string>();
    // Otherwise an explicit namespace replaces the inherited one, and an empty namespace leaves
    // the bare name. For example, "C" under "a" gives ("a.C", "a").
    return std::pair{own.empty() ? text : own + "." + text, own};
  }

  Status define(const std::string& full, const SchemaPtr& schema) {
    // Primitive names cannot be reused as type names, and emplace fails on a full name already
    // defined.
    if (primitives().count(full) != 0 || !named_.emplace(full, schema).second) {
      return avro_error(fmt::format("type '{}' is defined twice", full));
    }
    return {};
  }

  Result<SchemaPtr> parse_record(const json& node, const std::string& space, std::size_t level) {
    QV_TRY(auto names, full_name(node, space));
    auto fields = node.find("fields");
    if (fields == node.end() || !fields->is_array()) {
      return avro_error(fmt::format("record '{}' without a list of fields", names.first));
    }
    // The check runs before the fields are parsed, so a record that defines itself again inside
    // its own fields fails here too, through the open_ mark set below.
    if (named_.count(names.first) != 0 || open_.count(names.first) != 0) {
      return avro_error(fmt::format("type '{}' is defined twice", names.first));
    }
    auto out = std::make_shared<Schema>();
    out->type = Type::Record;
    out->name = names.first;
    // Every early return below erases this mark again, so a failed record leaves no name marked as
    // in progress.
    open_.insert(names.first);
    std::set<std::string> seen;
    for (const auto& field : *fields) {
      auto name = field.find("name");
      auto type = field.find("type");
      if (!field.is_object() || name == field.end() || !name->is_string() || type == field.end()) {
        open_.erase(names.first);
        return avro_error(fmt::format("record '{}' has a field without a name or type", names.first));
      }
      // Fields inherit the record's namespace (names.second), not the one around the record.
      auto parsed = parse(*type, names.second, level + 1);
      if (!parsed.ok()) {
        open_.erase(names.first);
        return std::move(parsed).error();
      }
      // The name check runs after the field's type is parsed, so a type error in a repeated field
      // is reported first.
      if (!seen.insert(name->get<std::string>()).second) {
        open_.erase(names.first);
        return avro_error(fmt::format("record '{}' has two fields named '{}'", names.first, name->get<std::string>()));
      }
      out->fields.push_back(Field{name->get<std::string>(), std::move(parsed).value()});
    }
    open_.erase(names.first);
    // The record is registered only once all its fields parse. From then on it can be referenced
    // by later fields and sibling types.
    QV_TRY(auto done, finish(std::move(out)));
    QV_TRY_VOID(define(names.first, done));
    return done;
  }

  Result<SchemaPtr> parse_enum(const json& node, const std::string& space) {
    QV_TRY(auto names, full_name(node, space));
    auto symbols = node.find("symbols");
    if (symbols == node.end() || !symbols->is_array()) {
      return avro_error(fmt::format("enum '{}' without a list of symbols", names.first));
    }
    auto out = std::make_shared<Schema>();
    out->type = Type::Enum;
    out->name = names.first;
    std::set<std::string> seen;
    for (const auto& symbol : *symbols) {
      if (!symbol.is_string() || !seen.insert(symbol.get<std::string>()).second) {
        return avro_error(fmt::format("enum '{}' has an invalid or repeated symbol {}", names.first, symbol.dump()));
      }
      out->symbols.push_back(symbol.get<std::string>());
    }
    QV_TRY(auto done, finish(std::move(out)));
    QV_TRY_VOID(define(names.first, done));
    return done;
  }

  Result<std::shared_ptr<Schema>> parse_fixed(const json& node, const std::string& space) {
    QV_TRY(auto names, full_name(node, space));
    auto size = node.find("size");
    // The size must be an integer from 0 to 2^30, which also keeps it within the int32 that
    // fixed_size_binary takes.
    if (size == node.end() || !size->is_number_integer() || size->get<std::int64_t>() < 0 ||
        size->get<std::int64_t>() > std::int64_t{1} << 30) {
      return avro_error(fmt::format("fixed '{}' without a valid size", names.first));
    }
    auto out = std::make_shared<Schema>();
    out->type = Type::Fixed;
    out->name = names.first;
    out->size = static_cast<std::size_t>(size->get<std::int64_t>());
    // Named before its logical type is known; the node is complete when parse() returns.
    QV_TRY_VOID(define(names.first, out));
    return out;
  }

  Result<SchemaPtr> parse_union(const json& node, const std::string& space, std::size_t level) {
    // A union with one branch is kept here; arrow_type then treats it as that branch.
    if (node.empty()) return avro_error("empty union");
    auto out = std::make_shared<Schema>();
    out->type = Type::Union;
    for (const auto& branch : node) {
      QV_TRY(auto parsed, parse(branch, space, level + 1));
      // A union may not directly contain another union; a record holding one is still allowed.
      if (parsed->type == Type::Union) return avro_error("a union may not hold another union");
      out->branches.push_back(std::move(parsed));
    }
    return finish(std::move(out));
  }

  // Logical types that do not fit their type are ignored.
  static void apply_logical(const json& node, Schema& out) {
    auto it = node.find("logicalType");
    if (it == node.end() || !it->is_string()) return;
    const std::string name = it->get<std::string>();
    for (const auto& entry : kLogicalNames) {
      if (name == entry.name && out.type == entry.base) out.logical = entry.logical;
    }
    // uuid applies only to a string or a 16-byte fixed; anything else keeps its plain type.
    if (name == "uuid" && (out.type == Type::String || (out.type == Type::Fixed && out.size == 16))) {
      out.logical = Logical::Uuid;
    }
    if (name == "decimal" && (out.type == Type::Bytes || out.type == Type::Fixed)) {
      auto precision = node.find("precision");
      auto scale = node.find("scale");
      if (precision == node.end() || !precision->is_number_integer()) return;
      const std::int64_t p = precision->get<std::int64_t>();
      std::int64_t s = 0;
      if (scale != node.end()) {
        if (!scale->is_number_integer()) return;
        s = scale->get<std::int64_t>();
      }
      // For example, a fixed of 8 bytes allows at most 18 digits, so precision 19 on it is dropped
      // and the node stays plain fixed. Bytes allow up to 76 digits.
      const int most = out.type == Type::Fixed ? max_precision_of_fixed(out.size) : kMaxDecimalPrecision;
      // A missing scale counts as 0, and the scale must lie between 0 and the precision.
      if (p < 1 || p > most || s < 0 || s > p) return;
      out.logical = Logical::Decimal;
      out.precision = static_cast<int>(p);
      out.scale = static_cast<int>(s);
    }
  }

  // named_ holds each completed named type by full name. open_ holds the records whose fields are
  // still being parsed.
  std::map<std::string, SchemaPtr> named_;
  std::set<std::string> open_;
};

json json_of(const Schema& schema, std::set<std::string>& written) {
  // A named type is written in full the first time and by name afterwards. written spans the whole
  // to_json call, so a shared type is emitted once.
  if (!schema.name.empty() && !written.insert(schema.name).second) return schema.name;
  json out;
  switch (schema.type) {
    case Type::Record: {
      out = {{"type", "record"}, {"name", schema.name}, {"fields", json::array()}};
      for (const auto& field : schema.fields) {
        json entry = {{"name", field.name}, {"type", json_of(*field.type, written)}};
        if (field.default_null) entry["default"] = nullptr;
        out["fields"].push_back(std::move(entry));
      }
      return out;
    }
    case Type::Enum: return {{"type", "enum"}, {"name", schema.name}, {"symbols", schema.symbols}};
    case Type::Array: return {{"type", "array"}, {"items", json_of(*schema.items, written)}};
    case Type::Map: return {{"type", "map"}, {"values", json_of(*schema.items, written)}};
    case Type::Union: {
      out = json::array();
      for (const auto& branch : schema.branches) out.push_back(json_of(*branch, written));
      return out;
    }
    case Type::Fixed: out = {{"type", "fixed"}, {"name", schema.name}, {"size", schema.size}}; break;
    default: out = {{"type", type_name(schema.type)}}; break;
  }
  if (!schema.unit.empty()) out["unit"] = schema.unit;
  // A node with only a type key and no name collapses to the bare type string, so {"type":"int"}
  // becomes "int". A unit or logicalType keeps the object form.
  if (schema.logical == Logical::None) return out.size() == 1 && schema.name.empty() ? out["type"] : out;
  if (schema.logical == Logical::Decimal) {
    out["logicalType"] = "decimal";
    out["precision"] = schema.precision;
    out["scale"] = schema.scale;
  } else if (schema.logical == Logical::Uuid) {
    out["logicalType"] = "uuid";
  } else {
    // Other logical values are looked up by enum value in the name table.
    for (const auto& entry : kLogicalNames) {
      if (entry.logical == schema.logical) out["logicalType"] = entry.name;
    }
  }
  return out;
}

std::shared_ptr<arrow::DataType> decimal_type(const Schema& schema) {
  // Up to 38 digits fit decimal128; larger precisions, up to 76, use decimal256.
  if (schema.precision <= arrow::Decimal128Type::kMaxPrecision) {
    return arrow::decimal128(schema.precision, schema.scale);
  }
  return arrow::decimal256(schema.precision, schema.scale);
}

Result<std::shared_ptr<arrow::Field>> arrow_field(const std::string& name, const Schema& schema) {
  // A union of null and one type becomes a nullable field of the other branch (index 1-null_at).
  // For example, ["null","long"] gives a nullable int64.
  if (int null_at = nullable_index(schema); null_at >= 0) {
    QV_TRY(auto type, arrow_type(*schema.branches[1 - null_at]));
    return arrow::field(name, std::move(type), true);
  }
  QV_TRY(auto type, arrow_type(schema));
  // Otherwise the field is nullable only when its Arrow type is null, since only nulls can appear
  // there.
  return arrow::field(name, type, type->id() == arrow::Type::NA);
}

}  // namespace

Result<SchemaPtr> parse_schema(std::string_view text) {
  // The scan runs before json::parse so that deep text is refused without recursion. The error
  // cites the schema limit, not the JSON one.
  if (json_depth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    return avro_error(fmt::format("schema nests deeper than {} levels", kMaxSchemaDepth));
  }
  // Parsing without exceptions: invalid text yields a discarded value instead of throwing.
  json node = json::parse(text, nullptr, false);
  if (node.is_discarded()) return avro_error("the schema is not valid JSON");
  Parser parser;
  return parser.parse(node, "", 1);
}

std::string to_json(const Schema& schema) {
  std::set<std::string> written;
  return json_of(schema, written).dump();
}

// Uses children already measured: depth is one more than the deepest child, and nodes is one plus
// their sum, capped at kMaxSchemaNodes+1 so repeated types cannot overflow it. min_width is the
// fewest bytes one encoded value takes: 0 for null, 4, 8 or size for float, double and fixed, and
// the sum of the fields for a record, capped at kMaxBlockBytes. Every other type takes 1. For
// example, a record of int, double and null gives 1+8+0=9.
void measure(Schema& schema) {
  auto add = [&schema](const Schema& child) {
    schema.depth = std::max(schema.depth, child.depth + 1);
    schema.nodes = std::min(schema.nodes + child.nodes, kMaxSchemaNodes + 1);
  };
  schema.depth = 1;
  schema.nodes = 1;
  switch (schema.type) {
    case Type::Null: schema.min_width = 0; break;
    case Type::Float: schema.min_width = 4; break;
    case Type::Double: schema.min_width = 8; break;
    case Type::Fixed: schema.min_width = schema.size; break;
    case Type::Record:
      schema.min_width = 0;
      for (const auto& field : schema.fields) {
        add(*field.type);
        schema.min_width = std::min(schema.min_width + field.type->min_width, kMaxBlockBytes);
      }
      break;
    case Type::Array:
    case Type::Map:
      add(*schema.items);
      schema.min_width = 1;
      break;
    case Type::Union:
      for (const auto& branch : schema.branches) add(*branch);
      schema.min_width = 1;
      break;
    default: schema.min_width = 1; break;
  }
}

int nullable_index(const Schema& schema) {
  // Returns the null branch's position only for a two-branch union with exactly one null branch.
  // Both ["null","null"] and any union of three branches give -1.
  if (schema.type != Type::Union || schema.branches.size() != 2) return -1;
  const bool first = schema.branches[0]->type == Type::Null;
  const bool second = schema.branches[1]->type == Type::Null;
  if (first == second) return -1;
  return first ? 0 : 1;
}

Result<std::shared_ptr<arrow::DataType>> arrow_type(const Schema& schema) {
  using arrow::TimeUnit;
  // Logical types are checked first, so a long carrying timestamp-micros becomes a UTC microsecond
  // timestamp rather than int64.
  switch (schema.logical) {
    case Logical::Date: return arrow::date32();
    case Logical::TimeMillis: return arrow::time32(TimeUnit::MILLI);
    case Logical::TimeMicros: return arrow::time64(TimeUnit::MICRO);
    case Logical::TimestampMillis: return arrow::timestamp(TimeUnit::MILLI, "UTC");
    case Logical::TimestampMicros: return arrow::timestamp(TimeUnit::MICRO, "UTC");
    case Logical::TimestampNanos: return arrow::timestamp(TimeUnit::NANO, "UTC");
    case Logical::LocalTimestampMillis: return arrow::timestamp(TimeUnit::MILLI);
    case Logical::LocalTimestampMicros: return arrow::timestamp(TimeUnit::MICRO);
    case Logical::LocalTimestampNanos: return arrow::timestamp(TimeUnit::NANO);
    case Logical::Decimal: return decimal_type(schema);
    case Logical::Uuid: return arrow::utf8();
    case Logical::None: break;
  }
  switch (schema.type) {
    case Type::Null: return arrow::null();
    case Type::Boolean: return arrow::boolean();
    case Type::Int: return arrow::int32();
    case Type::Long: return arrow::int64();
    case Type::Float: return arrow::float32();
    case Type::Double: return arrow::float64();
    case Type::Bytes: return arrow::binary();
    case Type::String:
    case Type::Enum: return arrow::utf8();
    case Type::Fixed: return arrow::fixed_size_binary(static_cast<std::int32_t>(schema.size));
    case Type::Record: {
      arrow::FieldVector fields;
      for (const auto& field : schema.fields) {
        QV_TRY(auto converted, arrow_field(field.name, *field.type));
        fields.push_back(std::move(converted));
      }
      return arrow::struct_(std::move(fields));
    }
    case Type::Array: {
      QV_TRY(auto item, arrow_field("item", *schema.items));
      return arrow::list(std::move(item));
    }
    case Type::Map: {
      QV_TRY(auto value, arrow_field("value", *schema.items));
      // Map keys are always non-nullable utf8, whatever the value type.
      return std::shared_ptr<arrow::DataType>(
          std::make_shared<arrow::MapType>(arrow::field("key", arrow::utf8(), false), std::move(value)));
    }
    case Type::Union: {
      // A one-branch union maps as its branch. A null-plus-one union outside a field also maps to
      // the other branch, and only a field can record that it is nullable.
      if (schema.branches.size() == 1) return arrow_type(*schema.branches[0]);
      if (int null_at = nullable_index(schema); null_at >= 0) return arrow_type(*schema.branches[1 - null_at]);
      // Other unions fail with their branch names listed, e.g. "union of [int, string] is not
      // supported".
      std::string names;
      for (const auto& branch : schema.branches) {
        names += names.empty() ? "" : ", ";
        names += branch->name.empty() ? type_name(branch->type) : branch->name;
      }
      return avro_error(fmt::format("union of [{}] is not supported: only a union of null and one other type", names));
    }
  }
  return avro_error("unknown schema type");
}

Result<std::shared_ptr<arrow::Schema>> arrow_schema(const Schema& schema) {
  // A schema whose top is not a record becomes one column named "value", so the schema "string"
  // gives one utf8 column.
  if (schema.type != Type::Record) {
    QV_TRY(auto field, arrow_field("value", schema));
    return arrow::schema({std::move(field)});
  }
  arrow::FieldVector fields;
  for (const auto& field : schema.fields) {
    QV_TRY(auto converted, arrow_field(field.name, *field.type));
    fields.push_back(std::move(converted));
  }
  return arrow::schema(std::move(fields));
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
