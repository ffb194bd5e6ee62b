/*
 * Serialises a Value tree to YAML text by feeding libyaml's emitter one event at a time, with
 * output appended to a string. Emitter::document sends stream and document start, then recurses
 * through node, then sends the end events. Every step is chained with && so the first failure
 * stops all later events. Scalars pick a style: strings are made valid UTF-8 first and
 * single-quoted when plain text would read back as something else. Empty collections use flow
 * style and others block style. emit returns the whole text or a message from Emitter::error.
 */
#include "qv_common/yaml/emit.h"

#include <yaml.h>

#include <cmath>

#include <fmt/format.h>

#include "qv_common/text.h"
#include "qv_common/yaml/parse.h"

namespace qv_common::yaml {
namespace {

// libyaml's write handler: returning 1 reports success after all bytes are appended.
int write_to_string(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// libyaml's event initialisers copy their texts and refuse ill-formed UTF-8,
// leaving the event untouched: an event is handed to the emitter only after its
// initialiser succeeded. The emitter owns each event it is given, even when it
// fails, and is never called again after a failure.
class Emitter {
 public:
  explicit Emitter(std::string* out) {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, write_to_string, out);
    // Unicode output keeps non-ASCII characters as they are; width -1 disables line folding.
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_indent(&emitter_, 2);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  bool document(const Value& root) {
    yaml_event_t event;
    // One event variable serves every step; short-circuiting stops at the first failure, so
    // nothing is sent after it.
    return send(yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING), event, "stream start") &&
           send(yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1), event, "document start") &&
           node(root) && send(yaml_document_end_event_initialize(&event, 1), event, "document end") &&
           send(yaml_stream_end_event_initialize(&event), event, "stream end");
  }

  std::string error() const {
    if (!refused_.empty()) return fmt::format("the YAML writer refused the {} event", refused_);
    // libyaml may leave problem null, hence the fallback text.
    return emitter_.problem ? emitter_.problem : "unknown YAML emitter error";
  }

 private:
  // `initialised` is the initialiser's result for `event`.
  bool send(int initialised, yaml_event_t& event, std::string_view what) {
    if (!initialised) {
      // Records which event failed; yaml_emitter_emit is skipped, so an uninitialised event never
      // reaches it.
      refused_ = what;
      return false;
    }
    return yaml_emitter_emit(&emitter_, &event) != 0;
  }

  // A tag that is not valid UTF-8 is refused by its initialiser.
  static yaml_char_t* tag_of(const Value& v) {
    // libyaml's initialisers take non-const pointers; per the class comment they copy the tag.
    return v.tag().empty() ? nullptr : reinterpret_cast<yaml_char_t*>(const_cast<char*>(v.tag().c_str()));
  }

  bool scalar(const Value& v, std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t event;
    // Both implicit flags are set only for an untagged scalar.
    const bool implicit = v.tag().empty();
    return send(
        yaml_scalar_event_initialize(&event, nullptr, tag_of(v), reinterpret_cast<const yaml_char_t*>(text.data()),
                                     static_cast<int>(text.size()), implicit, implicit, style),
        event, "scalar");
  }

  bool node(const Value& v) {
    yaml_event_t event;
    switch (v.kind()) {
      case Value::Kind::Null: return scalar(v, "null", YAML_PLAIN_SCALAR_STYLE);
      case Value::Kind::Bool: return scalar(v, v.as_bool() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
      case Value::Kind::Int: return scalar(v, v.as_integer().to_string(), YAML_PLAIN_SCALAR_STYLE);
      case Value::Kind::Float: return scalar(v, float_text(v.as_float()), YAML_PLAIN_SCALAR_STYLE);
      case Value::Kind::String: {
        // Strings carry bytes from outside (messages quote file contents):
        // ill-formed UTF-8 is written escaped rather than refused.
        const std::string shown = text::valid_utf8(v.as_string());
        // Strings such as "", "true", "yes", "123" or "1:30" are single-quoted so they read back
        // as strings.
        return scalar(v, shown, needs_quotes(shown) ? YAML_SINGLE_QUOTED_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE);
      }
      case Value::Kind::Sequence: {
        const auto& items = v.as_sequence();
        if (!send(yaml_sequence_start_event_initialize(
                      &event, nullptr, tag_of(v), v.tag().empty(),
                      items.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE),
                  event, "sequence start"))
          return false;
        for (const auto& item : items)
          if (!node(item)) return false;
        return send(yaml_sequence_end_event_initialize(&event), event, "sequence end");
      }
      case Value::Kind::Mapping: {
        const auto& entries = v.as_mapping();
        if (!send(yaml_mapping_start_event_initialize(
                      &event, nullptr, tag_of(v), v.tag().empty(),
                      entries.empty() ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE),
                  event, "mapping start"))
          return false;
        // Each entry emits its key node, then its value node.
        for (const auto& [key, item] : entries)
          if (!node(key) || !node(item)) return false;
        return send(yaml_mapping_end_event_initialize(&event), event, "mapping end");
      }
    }
    // Reached only for a kind outside the switch.
    return false;
  }

  yaml_emitter_t emitter_;
  std::string_view refused_;  // the event whose initialiser failed
};

bool is_yaml11_bool(std::string_view s) {
  // Words YAML 1.1 reads as booleans; quoting them keeps them strings for such readers too.
  for (std::string_view w :
       {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF"})
    if (s == w) return true;
  return false;
}

// Numbers, dates and sexagesimal values of YAML 1.1 use only these characters.
bool looks_numeric(std::string_view s) {
  if (s.empty()) return false;
  const char first = s[0];
  // A candidate must start with a digit, sign or dot, e.g. "1_000", "0o17", "190:20:30" or
  // "-.inf".
  if (!((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.')) return false;
  for (char c : s) {
    // Hex digits, the x and o prefixes, and the letters of inf and nan are all allowed.
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' ||
                    c == 'X' || c == 'o' || c == 'O' || c == '_' || c == '.' || c == ':' || c == '+' || c == '-' ||
                    c == 'n' || c == 'N' || c == 'i' || c == 'I';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  // A whole number such as 2.0 formats as "2" and gets ".0" so it reads back as a float; "1e+20"
  // is kept as is.
  std::string text = fmt::format("{}", d);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

bool needs_quotes(std::string_view text) {
  // An empty plain scalar would read back as null.
  if (text.empty()) return true;
  // Quotes any text that the parser's own plain-scalar resolver reads as something other than a
  // string.
  if (!resolve_plain(text).is_string()) return true;
  return is_yaml11_bool(text) || looks_numeric(text);
}

Result<std::string, EmitError> emit(const Value& value) {
  std::string out;
  Emitter emitter(&out);
  // On failure the partial output is discarded and only the message is returned.
  if (!emitter.document(value)) return EmitError{emitter.error()};
  return out;
}

}  // namespace qv_common::yaml
