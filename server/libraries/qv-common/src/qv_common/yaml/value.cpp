/*
 * Implements the conversions of the sign-and-magnitude Integer, the signed integer constructor,
 * string-key lookup, equality, and a hash that agrees with that equality. KeyIndex uses hash_value
 * to pick candidate keys and operator== to confirm them, which is how the parser finds duplicate
 * mapping keys.
 */
#include "qv_common/yaml/value.h"

#include <functional>
#include <limits>

namespace qv_common::yaml {
namespace {

// Combines a running hash with one more. The result depends on the order of the calls, matching
// the ordered comparison of sequences and mappings.
std::size_t mix(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

std::optional<std::uint64_t> Integer::as_u64() const {
  // A negative zero still reads as 0.
  if (negative && magnitude != 0) return std::nullopt;
  return magnitude;
}

std::optional<std::int64_t> Integer::as_i64() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  // A magnitude of 2^63 is INT64_MIN, which cannot be made by negating an int64_t.
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::string Integer::to_string() const {
  std::string digits = std::to_string(magnitude);
  return negative && magnitude != 0 ? "-" + digits : digits;
}

Value Value::integer(std::int64_t i) {
  Integer v;
  v.negative = i < 0;
  // -(i + 1) + 1 avoids negating INT64_MIN: for that value -(i + 1) is INT64_MAX, and adding 1 as
  // unsigned gives 2^63.
  v.magnitude = i < 0 ? static_cast<std::uint64_t>(-(i + 1)) + 1 : static_cast<std::uint64_t>(i);
  return Value(v);
}

Value Value::unsigned_integer(std::uint64_t u) { return Value(Integer{false, u}); }

// Scans linearly, skips keys that are not strings, and returns the first match.
const Value* Value::find(std::string_view key) const {
  if (!is_mapping()) return nullptr;
  for (const auto& [k, v] : as_mapping()) {
    if (k.is_string() && k.as_string() == key) return &v;
  }
  return nullptr;
}

// Marks are left out, so the same value read from two places compares equal.
bool Value::operator==(const Value& other) const { return tag_ == other.tag_ && data_ == other.data_; }

std::size_t hash_value(const Value& value) {
  std::size_t h = mix(std::hash<std::string>{}(value.tag()), static_cast<std::size_t>(value.kind()));
  switch (value.kind()) {
    case Value::Kind::Null: break;
    case Value::Kind::Bool: h = mix(h, value.as_bool()); break;
    case Value::Kind::Int: h = mix(mix(h, value.as_integer().magnitude), value.as_integer().negative); break;
    case Value::Kind::Float: {
      const double d = value.as_float();
      // 0.0 and -0.0 compare equal, so both must hash alike.
      h = mix(h, d == 0 ? 0 : std::hash<double>{}(d));  // 0.0 == -0.0
      break;
    }
    case Value::Kind::String: h = mix(h, std::hash<std::string>{}(value.as_string())); break;
    case Value::Kind::Sequence:
      for (const auto& item : value.as_sequence()) h = mix(h, hash_value(item));
      break;
    case Value::Kind::Mapping:
      for (const auto& [k, v] : value.as_mapping()) h = mix(mix(h, hash_value(k)), hash_value(v));
      break;
  }
  return h;
}

std::optional<std::size_t> KeyIndex::insert(const Value& key, std::size_t position) {
  // Every position indexed earlier must already hold its key in the mapping, because candidates
  // are confirmed by reading entries_.
  const std::size_t h = hash_value(key);
  auto [first, last] = positions_.equal_range(h);
  for (auto it = first; it != last; ++it)
    if ((*entries_)[it->second].first == key) return it->second;
  positions_.emplace(h, position);
  return std::nullopt;
}

}  // namespace qv_common::yaml
