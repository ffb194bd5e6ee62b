#include "qv_common/yaml/value.h"

#include <limits>

namespace qv_common::yaml {

std::optional<std::uint64_t> Integer::as_u64() const {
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
  v.magnitude = i < 0 ? static_cast<std::uint64_t>(-(i + 1)) + 1 : static_cast<std::uint64_t>(i);
  return Value(v);
}

Value Value::unsigned_integer(std::uint64_t u) { return Value(Integer{false, u}); }

const Value* Value::find(std::string_view key) const {
  if (!is_mapping()) return nullptr;
  for (const auto& [k, v] : as_mapping()) {
    if (k.is_string() && k.as_string() == key) return &v;
  }
  return nullptr;
}

bool Value::operator==(const Value& other) const {
  return tag_ == other.tag_ && data_ == other.data_;
}

}  // namespace qv_common::yaml
