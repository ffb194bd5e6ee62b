#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qv_common::yaml {

// Position in the source text, 1-based; 0 when the value was built in code.
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
};

// An integer of the YAML core schema: any i64 or u64 value.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;

  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  std::string to_string() const;
  bool operator==(const Integer&) const = default;
};

class Value;
using Sequence = std::vector<Value>;
using Mapping = std::vector<std::pair<Value, Value>>;  // in document order

// One YAML node. Plain scalars are typed by the YAML 1.2 core schema; quoted and
// block scalars are strings. A custom tag (e.g. "!Thing") is kept beside the value.
class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, String, Sequence, Mapping };

  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b) { return Value(b); }
  static Value integer(std::int64_t i);
  static Value unsigned_integer(std::uint64_t u);
  static Value integer(Integer i) { return Value(i); }
  static Value floating(double d) { return Value(d); }
  static Value string(std::string s) { return Value(std::move(s)); }
  static Value sequence(Sequence items = {}) { return Value(std::move(items)); }
  static Value mapping(Mapping entries = {}) { return Value(std::move(entries)); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_mapping() const { return kind() == Kind::Mapping; }
  bool is_sequence() const { return kind() == Kind::Sequence; }

  bool as_bool() const { return std::get<bool>(data_); }
  const Integer& as_integer() const { return std::get<Integer>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Sequence& as_sequence() const { return std::get<Sequence>(data_); }
  Sequence& as_sequence() { return std::get<Sequence>(data_); }
  const Mapping& as_mapping() const { return std::get<Mapping>(data_); }
  Mapping& as_mapping() { return std::get<Mapping>(data_); }

  // The first entry with a string key equal to `key`, or nullptr.
  const Value* find(std::string_view key) const;

  // Custom tag without its leading "!" handling: the tag text as written ("!Thing"),
  // empty when the node carries none (core-schema tags are resolved while parsing).
  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }

  Mark mark() const { return mark_; }
  void set_mark(Mark mark) { mark_ = mark; }

  // Structural equality (tags included, marks ignored).
  bool operator==(const Value& other) const;

 private:
  using Data = std::variant<std::monostate, bool, Integer, double, std::string, Sequence, Mapping>;
  template <class T>
  explicit Value(T v) : data_(std::move(v)) {}

  Data data_;
  std::string tag_;
  Mark mark_;
};

// A hash consistent with Value::operator== (tags included, marks ignored).
std::size_t hash_value(const Value& value);

// The keys of a mapping being built, so that an equal key of any kind is found in
// constant expected time.
class KeyIndex {
 public:
  explicit KeyIndex(const Mapping& entries) : entries_(&entries) {}
  // The position of an indexed key equal to `key`; otherwise none, and `key` is
  // indexed at `position`, where the caller then places it in the mapping.
  std::optional<std::size_t> insert(const Value& key, std::size_t position);

 private:
  const Mapping* entries_;
  std::unordered_multimap<std::size_t, std::size_t> positions_;  // by key hash
};

}  // namespace qv_common::yaml
