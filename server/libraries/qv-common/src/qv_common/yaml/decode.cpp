/*
 * Builds the pieces that typed readers of YAML values use. Path carries a printable location and a
 * pointer to a shared unknown-key list, and each child path copies both. Error builders prefix the
 * path, append the value's position, and use describe or kind_name to name what was found. Fields
 * wraps one mapping and records every key looked up through get, require or optional.
 * note_unknown_keys, called after reading, then reports the remaining keys. The read_* functions
 * check a value's kind and range and return it or a DecodeError.
 */
#include "qv_common/yaml/decode.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "qv_common/text.h"

namespace qv_common::yaml {

Path Path::field(std::string_view key) const {
  // The child path shares the root's unknown-key list; only the text differs.
  Path p(unknown_);
  // a key of the document's own (a `configs` key) may be of any length
  const std::string shown = text::excerpt(key);
  // A root field has no leading dot: "pairs", then "pairs[0].from" after index and field calls.
  p.text_ = text_.empty() ? shown : fmt::format("{}.{}", text_, shown);
  return p;
}

Path Path::index(std::size_t i) const {
  Path p(unknown_);
  // "pairs" with 0 gives "pairs[0]"; at the root it gives "[0]".
  p.text_ = fmt::format("{}[{}]", text_, i);
  return p;
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "unit value";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", value.as_bool());
    case Value::Kind::Int: return fmt::format("integer `{}`", value.as_integer().to_string());
    case Value::Kind::Float: return fmt::format("floating point `{}`", value.as_float());
    // The string is cut to an excerpt, then quoted and escaped, so long or binary content stays
    // small and printable.
    case Value::Kind::String: return "string " + text::quoted(text::excerpt(value.as_string()));
    case Value::Kind::Sequence: return "sequence";
    case Value::Kind::Mapping: return "map";
  }
  return "value";
}

std::string_view kind_name(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "unit value";
    case Value::Kind::Bool: return "boolean";
    case Value::Kind::Int: return "integer";
    case Value::Kind::Float: return "floating point";
    case Value::Kind::String: return "string";
    case Value::Kind::Sequence: return "sequence";
    case Value::Kind::Mapping: return "map";
  }
  return "value";
}

DecodeError error_at(const Value& value, const Path& path, std::string_view message) {
  std::string text = path.text().empty() ? std::string(message) : fmt::format("{}: {}", path.text(), message);
  if (value.mark().line > 0) text += fmt::format(" at line {} column {}", value.mark().line, value.mark().column);
  return DecodeError{std::move(text)};
}

DecodeError invalid_type(const Value& value, const Path& path, std::string_view expected) {
  return error_at(value, path, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

DecodeError invalid_type_of_secret(const Value& value, const Path& path, std::string_view expected) {
  // Only the kind is named, so the value's text never enters the message.
  return error_at(value, path, fmt::format("invalid type: {}, expected {}", kind_name(value), expected));
}

DecodeError invalid_value(const Value& value, const Path& path, std::string_view expected) {
  return error_at(value, path, fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

DecodeError unknown_variant(const Value& value, const Path& path, std::initializer_list<std::string_view> variants) {
  return unknown_variant(value, path, std::span<const std::string_view>(variants.begin(), variants.size()));
}

DecodeError unknown_variant(const Value& value, const Path& path, std::span<const std::string_view> variants) {
  std::string list;
  for (auto v : variants) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", v);
  }
  // A string is shown by its excerpt inside backticks, e.g. "unknown variant `fast`, expected one
  // of `a`, `b`". Any other kind is shown by describe.
  std::string name = value.is_string() ? text::excerpt(value.as_string()) : describe(value);
  return error_at(value, path, fmt::format("unknown variant `{}`, expected one of {}", name, list));
}

Decoded<Fields> Fields::of(const Value& value, const Path& path, std::string_view expected, bool null_is_empty) {
  // The static empty mapping outlives every Fields. Fields keeps a pointer, so `value` must
  // outlive the returned object.
  static const Value kEmpty = Value::mapping();
  if (null_is_empty && value.is_null()) return Fields(&kEmpty, path);
  if (!value.is_mapping()) return invalid_type(value, path, expected);
  return Fields(&value, path);
}

Decoded<const Value*> Fields::get(std::string_view key) const {
  // The key is recorded before the lookup, so it counts as asked even when absent or duplicated;
  // asked_ holds each key once.
  if (std::find(asked_.begin(), asked_.end(), key) == asked_.end()) asked_.emplace_back(key);
  const Value* found = nullptr;
  for (const auto& [k, v] : value_->as_mapping()) {
    // Non-string keys never match a name.
    if (!k.is_string() || k.as_string() != key) continue;
    // The error points at the second occurrence's key.
    if (found) return error_at(k, path_, fmt::format("duplicate field `{}`", key));
    found = &v;
  }
  return found;
}

Decoded<const Value*> Fields::require(std::string_view key) const {
  auto found = get(key);
  // An absent key has no node, so the error points at the mapping itself.
  if (found.ok() && *found == nullptr) return error_at(*value_, path_, fmt::format("missing field `{}`", key));
  return found;
}

Decoded<const Value*> Fields::optional(std::string_view key) const {
  auto found = get(key);
  // An explicit null is treated like an absent key.
  if (found.ok() && *found != nullptr && (*found)->is_null()) return static_cast<const Value*>(nullptr);
  return found;
}

void Fields::note_unknown_keys() const {
  std::vector<UnknownKey>* unknown = path_.unknown_keys();
  // Without a list at the root, nothing is collected.
  if (unknown == nullptr) return;
  for (const auto& [key, item] : value_->as_mapping()) {
    // Non-string keys can never be asked for, so they are always reported, shown by describe, e.g.
    // "integer `5`".
    if (key.is_string() && std::find(asked_.begin(), asked_.end(), key.as_string()) != asked_.end()) continue;
    unknown->push_back(UnknownKey{path_.text(), text::excerpt(key.is_string() ? key.as_string() : describe(key))});
  }
}

Decoded<std::string> read_string(const Value& value, const Path& path) {
  if (!value.is_string()) return invalid_type(value, path, "a string");
  return value.as_string();
}

Decoded<bool> read_bool(const Value& value, const Path& path) {
  if (value.kind() != Value::Kind::Bool) return invalid_type(value, path, "a boolean");
  return value.as_bool();
}

Decoded<std::uint64_t> read_u64(const Value& value, const Path& path) {
  if (value.kind() != Value::Kind::Int) return invalid_type(value, path, "u64");
  auto u = value.as_integer().as_u64();
  // An integer that as_u64 cannot give is the wrong value, not the wrong type.
  if (!u) return invalid_value(value, path, "u64");
  return *u;
}

Decoded<std::uint32_t> read_u32(const Value& value, const Path& path) {
  if (value.kind() != Value::Kind::Int) return invalid_type(value, path, "u32");
  auto u = value.as_integer().as_u64();
  // Values above 4294967295 are rejected as invalid values.
  if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return invalid_value(value, path, "u32");
  return static_cast<std::uint32_t>(*u);
}

}  // namespace qv_common::yaml
