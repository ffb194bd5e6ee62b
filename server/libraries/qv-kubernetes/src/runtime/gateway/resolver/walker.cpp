/*
 * Walks a parsed YAML tree in place and replaces placeholders in its string values. walk_node
 * recurses through mappings and sequences, keeping the current path in one shared vector that
 * PathSegment extends and shrinks around each child. substitute_scalar splits a string at its
 * placeholders, gets each one's resolver from the registry and joins the resolved texts. Sequences
 * of mappings that share a first key take their path segments from that key's values instead of
 * indexes. Tagged values are skipped throughout, and the first error ends the walk and is passed
 * up unchanged.
 */
#include "runtime/gateway/resolver/walker.h"

#include <charconv>
#include <map>

#include <fmt/format.h>

#include "qv_common/text.h"
#include "qv_common/yaml/emit.h"
#include "qv_errors/qv_error.h"
#include "runtime/gateway/resolver/registry.h"
#include "runtime/gateway/resolver/placeholder.h"

namespace qv_kubernetes::runtime::gateway::resolver {
namespace {

using base::error::ResolverError;
using qv_common::yaml::float_text;
using qv_common::yaml::Value;

// A tagged string is not plain, so one tagged item keeps a sequence from being treated as a list
// of strings.
bool is_plain_string(const Value& v) { return v.is_string() && v.tag().empty(); }

// The text of a boolean, number or string; none for anything else.
std::optional<std::string> scalar_text(const Value& v) {
  // Tagged values have no text, so they cannot serve as identities, and a tagged mapping key falls
  // back to debug_form.
  if (!v.tag().empty()) return std::nullopt;
  switch (v.kind()) {
    case Value::Kind::Bool: return std::string(v.as_bool() ? "true" : "false");
    case Value::Kind::Int: return v.as_integer().to_string();
    case Value::Kind::Float: return float_text(v.as_float());
    case Value::Kind::String: return v.as_string();
    default: return std::nullopt;
  }
}

// A readable form for values that have no plain text; a null gives "Null", and a sequence of 1 and
// 2 gives "Sequence [Number(1), Number(2)]".
std::string debug_form(const Value& v) {
  if (!v.tag().empty()) {
    Value untagged = v;
    untagged.set_tag("");
    // The tag is cleared on a copy, so the recursive call reaches the switch instead of landing
    // here again.
    return fmt::format("TaggedValue {{ tag: {}, value: {} }}", v.tag(), debug_form(untagged));
  }
  switch (v.kind()) {
    case Value::Kind::Null: return "Null";
    case Value::Kind::Bool: return fmt::format("Bool({})", v.as_bool());
    case Value::Kind::Int: return fmt::format("Number({})", v.as_integer().to_string());
    case Value::Kind::Float: return fmt::format("Number({})", float_text(v.as_float()));
    case Value::Kind::String: return fmt::format("String({})", qv_common::text::quoted(v.as_string()));
    case Value::Kind::Sequence: {
      std::string out = "Sequence [";
      for (std::size_t i = 0; i < v.as_sequence().size(); ++i) out += (i ? ", " : "") + debug_form(v.as_sequence()[i]);
      return out + "]";
    }
    case Value::Kind::Mapping: {
      std::string out = "Mapping {";
      bool first = true;
      for (const auto& [key, item] : v.as_mapping()) {
        out += fmt::format("{}{}: {}", first ? "" : ", ", debug_form(key), debug_form(item));
        first = false;
      }
      return out + "}";
    }
  }
  return "";
}

// A whole placeholder's value becomes a number or a boolean when it reads as one.
Value retyped(std::string text) {
  // Only these exact spellings become booleans; "True" and "yes" stay strings.
  if (text == "true") return Value::boolean(true);
  if (text == "false") return Value::boolean(false);
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  // The sign is noted and dropped before parsing, so "+5" gives 5 and "-5" is parsed as the
  // magnitude 5.
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (!digits.empty() && digits.front() >= '0' && digits.front() <= '9') {
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // The whole remainder must parse as an unsigned 64-bit number, so "12abc", "1.5" and numbers
    // past the 64-bit range stay strings.
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      qv_common::yaml::Integer i{negative, magnitude};
      // A negative value becomes an integer only when as_i64 yields a value; otherwise the text
      // stays a string.
      if (!negative || i.as_i64()) return Value::integer(i);
    }
  }
  return Value::string(std::move(text));
}

// Pushes a segment when built and pops it when destroyed, so the path is restored even when a
// child returns early with an error.
struct PathSegment {
  PathSegment(std::vector<std::string>& path, std::string segment) : path_(path) {
    path_.push_back(std::move(segment));
  }
  ~PathSegment() { path_.pop_back(); }
  PathSegment(const PathSegment&) = delete;
  PathSegment& operator=(const PathSegment&) = delete;
  std::vector<std::string>& path_;
};

WalkResult walk_string(Value& node, const std::vector<std::string>& path, MaterializeVisitor& visitor, bool retype) {
  // Retyping applies only when the text was exactly one placeholder before substitution. If
  // "${{system:qvk_database_port}}" resolves to "5432", it becomes an integer, while "port
  // ${{system:qvk_database_port}}" stays a string.
  const bool whole = retype && is_whole_placeholder(node.as_string());
  auto text = substitute_scalar(node.as_string(), path, visitor);
  if (!text.ok()) return std::move(text).error();
  node = whole ? retyped(std::move(*text)) : Value::string(std::move(*text));
  return {};
}

// Items that are all non-empty mappings whose first value is a scalar: the list
// is keyed by the first value of each item.
bool keyed_by_identity(const qv_common::yaml::Sequence& items) {
  // An item that is not a mapping, or is tagged or empty, disqualifies the list, and so does a
  // first value without scalar text.
  for (const auto& item : items) {
    if (!item.is_mapping() || !item.tag().empty() || item.as_mapping().empty()) return false;
    if (!scalar_text(item.as_mapping().front().second)) return false;
  }
  return true;
}

WalkResult walk_sequence(Value& node, std::vector<std::string>& path, MaterializeVisitor& visitor) {
  auto& items = node.as_sequence();
  // A sequence without placeholders is left untouched and skips the identity checks below, so its
  // duplicates or mismatched keys are never reported.
  if (!sequence_contains_placeholder(items)) return {};
  const std::string location = join_path(path);
  bool all_strings = true;
  for (const auto& item : items) all_strings = all_strings && is_plain_string(item);
  // Lists of plain strings are walked by index without retyping, so every item stays a string.
  if (all_strings) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      PathSegment segment(path, std::to_string(i));
      QV_TRY_VOID(walk_string(items[i], path, visitor, false));
    }
    return {};
  }
  if (keyed_by_identity(items)) {
    // The first key of the first item sets the key that every item must start with.
    const Value& identity_key = items.front().as_mapping().front().first;
    std::map<std::string, std::size_t> seen;
    std::vector<std::string> identities;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& [key, value] = items[i].as_mapping().front();
      // For example, the items {name: a} and {id: b} fail at index 1.
      if (!(key == identity_key))
        return ResolverError::sequence_first_key_mismatch(location, mapping_key_as_string(identity_key),
                                                          mapping_key_as_string(key), i);
      std::string identity = *scalar_text(value);
      // Identities are read before substitution and become path segments, from which secret keys
      // are built, so an identity holding a placeholder is refused.
      if (value.is_string() && contains_placeholder(identity)) return ResolverError::placeholder_as_identity(location);
      auto [at, fresh] = seen.emplace(identity, i);
      // Two items with the same identity would share a path, so the error names both indexes, for
      // example "a" at 0 and at 2.
      if (!fresh) return ResolverError::sequence_duplicate_first_values(location, identity, at->second, i);
      identities.push_back(std::move(identity));
    }
    // Every item is checked before any is walked, so a check failure leaves the sequence
    // unchanged.
    for (std::size_t i = 0; i < items.size(); ++i) {
      PathSegment segment(path, identities[i]);
      QV_TRY_VOID(walk_node(items[i], path, visitor));
    }
    return {};
  }
  // Mixed sequences fall back to index segments with full recursion, so whole-placeholder strings
  // in them may be retyped.
  for (std::size_t i = 0; i < items.size(); ++i) {
    PathSegment segment(path, std::to_string(i));
    QV_TRY_VOID(walk_node(items[i], path, visitor));
  }
  return {};
}

// The kind names in SUPPORTED_KINDS order, for example "literal, literalAuto, secret, …", as
// listed in the unknown-kind error.
std::string supported_kinds() {
  std::vector<std::string_view> names;
  for (auto kind : SUPPORTED_KINDS) names.push_back(as_str(kind));
  return join(names, ", ");
}

}  // namespace

WalkResult walk_node(Value& node, std::vector<std::string>& path, MaterializeVisitor& visitor) {
  if (!node.tag().empty()) return {};  // tagged values are left as they are
  switch (node.kind()) {
    case Value::Kind::String: return walk_string(node, path, visitor, true);
    case Value::Kind::Mapping:
      // Only values are walked: keys are never substituted and only supply the text of the path
      // segment.
      for (auto& [key, value] : node.as_mapping()) {
        PathSegment segment(path, mapping_key_as_string(key));
        QV_TRY_VOID(walk_node(value, path, visitor));
      }
      return {};
    case Value::Kind::Sequence: return walk_sequence(node, path, visitor);
    default: return {};
  }
}

qv_common::Result<std::string, ResolverError> substitute_scalar(std::string_view text,
                                                                const std::vector<std::string>& path,
                                                                MaterializeVisitor& visitor) {
  // Text without placeholders comes back unchanged. Otherwise the text between matches is copied
  // and each placeholder is replaced in order, so "a${{env:X}}b" with X set to 1 gives "a1b".
  const auto matches = find_placeholders(text);
  if (matches.empty()) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  for (const auto& match : matches) {
    out.append(text.substr(copied, match.begin - copied));
    copied = match.end;
    const auto kind = kind_from_str(match.placeholder.kind);
    // One unknown kind name fails the whole string, and kinds are case-sensitive, so "Secret" is
    // unknown.
    if (!kind)
      return ResolverError::unknown_placeholder_kind(match.placeholder.kind, join_path(path), supported_kinds());
    const ConcreteResolver* resolver = resolver_for(*kind);
    if (resolver == nullptr) return ResolverError::unsupported_placeholder_kind(as_str(*kind), join_path(path));
    // A materialising walk has no current or template value, and every placeholder in the document
    // shares the visitor's tables.
    const ResolveContext context{kConfigSource, path, match.placeholder, visitor.tables(), std::nullopt, std::nullopt};
    auto value = resolver->materialize(context);
    if (!value.ok()) return std::move(value).error();
    out += *value;
  }
  // Copies the text after the last match.
  out.append(text.substr(copied));
  return out;
}

// Finds a placeholder anywhere inside the items, at any depth.
bool sequence_contains_placeholder(const qv_common::yaml::Sequence& items) {
  for (const auto& item : items)
    if (node_contains_placeholder(item)) return true;
  return false;
}

// Skips tagged nodes and mapping keys, as walk_node does, so the result agrees with what a walk
// would change.
bool node_contains_placeholder(const Value& node) {
  if (!node.tag().empty()) return false;
  switch (node.kind()) {
    case Value::Kind::String: return contains_placeholder(node.as_string());
    case Value::Kind::Sequence: return sequence_contains_placeholder(node.as_sequence());
    case Value::Kind::Mapping:
      for (const auto& [key, value] : node.as_mapping())
        if (node_contains_placeholder(value)) return true;
      return false;
    default: return false;
  }
}

// Untagged strings, booleans and numbers use their own text, so the key 8080 gives "8080". Null,
// tagged and collection keys fall back to debug_form.
std::string mapping_key_as_string(const Value& key) {
  if (key.tag().empty()) {
    switch (key.kind()) {
      case Value::Kind::String: return key.as_string();
      case Value::Kind::Bool:
      case Value::Kind::Int:
      case Value::Kind::Float: return *scalar_text(key);
      default: break;
    }
  }
  return debug_form(key);
}

}  // namespace qv_kubernetes::runtime::gateway::resolver
