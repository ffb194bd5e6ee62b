#include "qv_common/yaml/parse.h"

#include <yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

namespace qv_common::yaml {
namespace {

constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kMaxNodes = 2'000'000;  // after alias expansion

constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
constexpr std::string_view kTagMap = "tag:yaml.org,2002:map";
constexpr std::string_view kTagSeq = "tag:yaml.org,2002:seq";

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<Integer> parse_integer(std::string_view s) {
  Integer out;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    out.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool (*digit)(char) = is_dec;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    if (out.negative) return std::nullopt;  // signs only on decimal integers
    base = s[1] == 'o' ? 8 : 16;
    digit = s[1] == 'o' ? is_oct : is_hex;
    s.remove_prefix(2);
  }
  if (!all_of(s, digit)) return std::nullopt;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out.magnitude, base);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;  // overflow
  if (out.negative && out.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
    return std::nullopt;
  return out;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_dec(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_dec(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_dec(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parse_float(std::string_view s) {
  std::string_view body = s;
  char sign = 0;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    sign = body[0];
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return sign == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (!sign && (body == ".nan" || body == ".NaN" || body == ".NAN")) return std::numeric_limits<double>::quiet_NaN();
  if (!is_core_float(s)) return std::nullopt;
  std::string text(s[0] == '+' ? s.substr(1) : s);
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) value = std::strtod(text.c_str(), nullptr);
  return value;
}

std::optional<bool> parse_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool is_null_text(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::string mark_text(const yaml_mark_t& mark) {
  return fmt::format("at line {} column {}", mark.line + 1, mark.column + 1);
}

Mark to_mark(const yaml_mark_t& mark) { return Mark{mark.line + 1, mark.column + 1}; }

class Builder {
 public:
  explicit Builder(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Builder() {
    if (have_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Result<Value, ParseError> run() {
    if (!next()) return error_;  // STREAM-START
    if (!next()) return error_;
    if (event_.type == YAML_STREAM_END_EVENT) return Value::null();
    if (!next()) return error_;  // past DOCUMENT-START
    auto root = node(0);
    if (!root) return error_;
    if (!next()) return error_;  // DOCUMENT-END
    if (!next()) return error_;
    if (event_.type != YAML_STREAM_END_EVENT) {
      return ParseError{"deserializing from YAML containing more than one document is not supported"};
    }
    return std::move(*root);
  }

 private:
  bool next() {
    if (have_event_) yaml_event_delete(&event_);
    have_event_ = yaml_parser_parse(&parser_, &event_) != 0;
    if (!have_event_) {
      std::string problem = parser_.problem ? parser_.problem : "unknown YAML error";
      error_.message = fmt::format("{} {}", problem, mark_text(parser_.problem_mark));
      return false;
    }
    return true;
  }
  bool count(std::size_t nodes, const yaml_mark_t& mark) {
    nodes_ += nodes;
    if (nodes_ > kMaxNodes) {
      error_.message = fmt::format("repetition limit exceeded {}", mark_text(mark));
      return false;
    }
    return true;
  }

  static std::size_t size_of(const Value& v) {
    std::size_t n = 1;
    if (v.is_sequence())
      for (const auto& item : v.as_sequence()) n += size_of(item);
    if (v.is_mapping())
      for (const auto& [k, item] : v.as_mapping()) n += size_of(k) + size_of(item);
    return n;
  }

  void remember_anchor(const yaml_char_t* anchor, const Value& value) {
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = value;
  }

  // Builds the node that begins with the current event.
  std::optional<Value> node(std::size_t depth) {
    if (depth > kMaxDepth) {
      error_.message = fmt::format("recursion limit exceeded {}", mark_text(event_.start_mark));
      return std::nullopt;
    }
    const yaml_mark_t start = event_.start_mark;
    switch (event_.type) {
      case YAML_ALIAS_EVENT: {
        std::string name = reinterpret_cast<const char*>(event_.data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
          error_.message = fmt::format("unknown anchor {}", mark_text(start));
          return std::nullopt;
        }
        if (!count(size_of(it->second), start)) return std::nullopt;
        Value copy = it->second;
        return copy;
      }
      case YAML_SCALAR_EVENT: {
        if (!count(1, start)) return std::nullopt;
        auto value = scalar();
        if (!value) return std::nullopt;
        value->set_mark(to_mark(start));
        remember_anchor(event_.data.scalar.anchor, *value);
        return value;
      }
      case YAML_SEQUENCE_START_EVENT: {
        if (!count(1, start)) return std::nullopt;
        std::string anchor = event_.data.sequence_start.anchor
                                 ? reinterpret_cast<const char*>(event_.data.sequence_start.anchor)
                                 : "";
        std::string tag = custom_tag(event_.data.sequence_start.tag, kTagSeq);
        Sequence items;
        for (;;) {
          if (!next()) return std::nullopt;
          if (event_.type == YAML_SEQUENCE_END_EVENT) break;
          auto item = node(depth + 1);
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
        }
        Value value = Value::sequence(std::move(items));
        value.set_tag(std::move(tag));
        value.set_mark(to_mark(start));
        if (!anchor.empty()) anchors_[anchor] = value;
        return value;
      }
      case YAML_MAPPING_START_EVENT: {
        if (!count(1, start)) return std::nullopt;
        std::string anchor = event_.data.mapping_start.anchor
                                 ? reinterpret_cast<const char*>(event_.data.mapping_start.anchor)
                                 : "";
        std::string tag = custom_tag(event_.data.mapping_start.tag, kTagMap);
        Mapping entries;
        std::unordered_set<std::string> string_keys;
        for (;;) {
          if (!next()) return std::nullopt;
          if (event_.type == YAML_MAPPING_END_EVENT) break;
          auto key = node(depth + 1);
          if (!key) return std::nullopt;
          if (!unique_key(*key, entries, string_keys)) return std::nullopt;
          if (!next()) return std::nullopt;
          auto item = node(depth + 1);
          if (!item) return std::nullopt;
          entries.emplace_back(std::move(*key), std::move(*item));
        }
        Value value = Value::mapping(std::move(entries));
        value.set_tag(std::move(tag));
        value.set_mark(to_mark(start));
        if (!anchor.empty()) anchors_[anchor] = value;
        return value;
      }
      default:
        error_.message = fmt::format("unexpected YAML event {}", mark_text(start));
        return std::nullopt;
    }
  }

  // Two equal keys in one mapping make the document unreadable.
  bool unique_key(const Value& key, const Mapping& entries, std::unordered_set<std::string>& string_keys) {
    bool duplicate = false;
    if (key.is_string() && key.tag().empty()) {
      duplicate = !string_keys.insert(key.as_string()).second;
    } else {
      for (const auto& entry : entries) duplicate = duplicate || entry.first == key;
    }
    if (duplicate) {
      std::string shown = key.is_string() ? "\"" + key.as_string() + "\"" : std::string("of another kind");
      error_.message = fmt::format("duplicate entry with key {} at line {} column {}", shown, key.mark().line,
                                   key.mark().column);
    }
    return !duplicate;
  }

  static std::string custom_tag(const yaml_char_t* tag, std::string_view standard) {
    if (!tag) return "";
    std::string_view text = reinterpret_cast<const char*>(tag);
    if (text == standard || text == "!") return "";
    return std::string(text);
  }

  std::optional<Value> scalar() {
    const auto& s = event_.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    std::string_view tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
    auto fail = [&](std::string_view what) -> std::optional<Value> {
      error_.message = fmt::format("invalid value for tag {}: {} {}", what, text, mark_text(event_.start_mark));
      return std::nullopt;
    };
    if (tag.empty()) return plain ? resolve_plain(text) : Value::string(std::string(text));
    if (tag == "!" || tag == kTagStr) return Value::string(std::string(text));
    if (tag == kTagNull) {
      if (!is_null_text(text)) return fail("!!null");
      return Value::null();
    }
    if (tag == kTagBool) {
      auto b = parse_bool(text);
      if (!b) return fail("!!bool");
      return Value::boolean(*b);
    }
    if (tag == kTagInt) {
      auto i = parse_integer(text);
      if (!i) return fail("!!int");
      return Value::integer(*i);
    }
    if (tag == kTagFloat) {
      auto f = parse_float(text);
      if (!f) {
        auto i = parse_integer(text);
        if (!i) return fail("!!float");
        f = i->negative ? -static_cast<double>(i->magnitude) : static_cast<double>(i->magnitude);
      }
      return Value::floating(*f);
    }
    Value value = plain ? resolve_plain(text) : Value::string(std::string(text));
    value.set_tag(std::string(tag));
    return value;
  }

  yaml_parser_t parser_;
  yaml_event_t event_{};
  bool have_event_ = false;
  ParseError error_;
  std::map<std::string, Value> anchors_;
  std::size_t nodes_ = 0;
};

}  // namespace

Value resolve_plain(std::string_view text) {
  if (is_null_text(text)) return Value::null();
  if (auto b = parse_bool(text)) return Value::boolean(*b);
  if (auto i = parse_integer(text)) return Value::integer(*i);
  // a decimal integer beyond 64 bits reads as a float, as in other YAML readers
  if (auto f = parse_float(text)) return Value::floating(*f);
  return Value::string(std::string(text));
}

Result<Value, ParseError> parse(std::string_view text) {
  Builder builder(text);
  return builder.run();
}

}  // namespace qv_common::yaml
