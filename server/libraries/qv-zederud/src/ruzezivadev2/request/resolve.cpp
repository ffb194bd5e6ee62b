/*
 * Expands "val:" and "env:" references in request text, either in one string or across a whole
 * YAML tree. resolve_yaml rebuilds the tree depth-first and passes each string to resolve_value.
 * It copies each node's mark, so later errors still point at the source position. The first failed
 * lookup stops the walk and is the result.
 */
#include "ruzezivadev2/request/resolve.h"

#include <cstdlib>

#include "qv_common/text.h"

namespace qv_zederud::ruzezivadev2::request {

using qv_common::yaml::Value;

Result<std::string> resolve_value(std::string_view text) {
  // Lets a literal that starts with a prefix be written safely: "val:env:X" gives "env:X".
  if (text.starts_with("val:")) return std::string(text.substr(4));
  if (text.starts_with("env:")) {
    std::string name(text.substr(4));
    // A name holding a NUL byte cannot reach getenv intact, so it counts as unset.
    const char* value = name.find('\0') == std::string::npos ? std::getenv(name.c_str()) : nullptr;
    if (value == nullptr || !qv_common::text::is_utf8(value)) return TransporterError::EnvVarNotFound{name};
    return std::string(value);
  }
  return std::string(text);
}

Result<Value> resolve_yaml(const Value& value) {
  // A tagged node is returned untouched, so its text is never resolved.
  if (!value.tag().empty()) return value;
  switch (value.kind()) {
    case Value::Kind::String: {
      QV_TRY(std::string text, resolve_value(value.as_string()));
      Value out = Value::string(std::move(text));
      out.set_mark(value.mark());
      return out;
    }
    case Value::Kind::Sequence: {
      qv_common::yaml::Sequence items;
      items.reserve(value.as_sequence().size());
      for (const auto& item : value.as_sequence()) {
        QV_TRY(Value resolved, resolve_yaml(item));
        items.push_back(std::move(resolved));
      }
      Value out = Value::sequence(std::move(items));
      out.set_mark(value.mark());
      return out;
    }
    case Value::Kind::Mapping: {
      qv_common::yaml::Mapping entries;
      qv_common::yaml::KeyIndex keys(entries);
      for (const auto& [key, item] : value.as_mapping()) {
        QV_TRY(Value k, resolve_yaml(key));
        QV_TRY(Value v, resolve_yaml(item));
        // A key equal to an earlier one puts its value into that earlier slot. Otherwise the pair
        // is appended at index entries.size(), the position given to the index. For example, if A
        // holds "B", the keys "env:A" and "B" merge into one entry.
        if (auto earlier = keys.insert(k, entries.size())) {
          entries[*earlier].second = std::move(v);
        } else {
          entries.emplace_back(std::move(k), std::move(v));
        }
      }
      Value out = Value::mapping(std::move(entries));
      out.set_mark(value.mark());
      return out;
    }
    default: return value;
  }
}

}  // namespace qv_zederud::ruzezivadev2::request
