#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_common/result.h"
#include "qv_common/yaml/value.h"

// Reading typed records from YAML values, with messages in the usual form of
// serialisation frameworks: "missing field `x`", "duplicate field `x`",
// "invalid type: string \"a\", expected a boolean", "unknown variant `x`, expected
// one of ...". Each message is prefixed by the path of the value and followed by
// its position: "pairs[0].from: missing field `uri` at line 2 column 5".
namespace qv_common::yaml {

struct DecodeError {
  std::string message;
};

template <class T>
using Decoded = Result<T, DecodeError>;

// A key that no reader of its mapping asked for: ignored, and named in a
// warning. `path` is the mapping's (empty at the document's root).
struct UnknownKey {
  std::string path;
  std::string key;
};

// Where a value sits in the document, for messages.
class Path {
 public:
  Path() = default;
  // The root of a document whose unknown keys are added to `unknown` (see
  // Fields::note_unknown_keys); the paths below it share the list.
  explicit Path(std::vector<UnknownKey>* unknown) : unknown_(unknown) {}
  Path field(std::string_view key) const;
  Path index(std::size_t i) const;
  const std::string& text() const { return text_; }
  std::vector<UnknownKey>* unknown_keys() const { return unknown_; }

 private:
  std::string text_;
  std::vector<UnknownKey>* unknown_ = nullptr;
};

// "string \"a\"", "integer `5`", "boolean `true`", "sequence", "map", "unit value", ...
std::string describe(const Value& value);
// The same without the value itself: "string", "integer", "boolean", ...
std::string_view kind_name(const Value& value);

DecodeError error_at(const Value& value, const Path& path, std::string_view message);
DecodeError invalid_type(const Value& value, const Path& path, std::string_view expected);
// An invalid type that does not show the value (a secret's): "invalid type: integer, expected a string".
DecodeError invalid_type_of_secret(const Value& value, const Path& path, std::string_view expected);
DecodeError invalid_value(const Value& value, const Path& path, std::string_view expected);
DecodeError unknown_variant(const Value& value, const Path& path, std::span<const std::string_view> variants);
DecodeError unknown_variant(const Value& value, const Path& path, std::initializer_list<std::string_view> variants);

// The fields of one mapping read as a record: known keys are looked up by name,
// unknown keys are skipped, a known key given twice is an error.
class Fields {
 public:
  // `expected` names the record in "invalid type" messages, e.g. "struct CopyRequest".
  // A null value counts as an empty mapping when `null_is_empty` is set.
  static Decoded<Fields> of(const Value& value, const Path& path, std::string_view expected,
                            bool null_is_empty = false);

  // The value under `key`, or nullptr when the key is absent.
  Decoded<const Value*> get(std::string_view key) const;
  // As get(), but a missing key is the "missing field" error.
  Decoded<const Value*> require(std::string_view key) const;
  // The value under `key`, or nullptr when absent or null.
  Decoded<const Value*> optional(std::string_view key) const;

  const Path& path() const { return path_; }
  const Value& value() const { return *value_; }

  // Once the record is read: adds every key that none of the calls above
  // asked for to the path's unknown keys, when it collects them.
  void note_unknown_keys() const;

 private:
  Fields(const Value* value, Path path) : value_(value), path_(std::move(path)) {}
  const Value* value_;
  Path path_;
  mutable std::vector<std::string> asked_;  // the keys looked up
};

Decoded<std::string> read_string(const Value& value, const Path& path);
Decoded<bool> read_bool(const Value& value, const Path& path);
Decoded<std::uint64_t> read_u64(const Value& value, const Path& path);
Decoded<std::uint32_t> read_u32(const Value& value, const Path& path);

// A sequence read item by item; `null_is_empty` makes null an empty list.
template <class T>
Decoded<std::vector<T>> read_sequence(const Value& value, const Path& path,
                                      const std::function<Decoded<T>(const Value&, const Path&)>& read_item,
                                      bool null_is_empty = false) {
  std::vector<T> out;
  if (null_is_empty && value.is_null()) return out;
  if (!value.is_sequence()) return invalid_type(value, path, "a sequence");
  const auto& items = value.as_sequence();
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto item = read_item(items[i], path.index(i));
    if (!item.ok()) return std::move(item).error();
    out.push_back(std::move(item).value());
  }
  return out;
}

}  // namespace qv_common::yaml
