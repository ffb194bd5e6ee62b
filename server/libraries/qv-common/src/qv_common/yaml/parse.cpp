/*
 * Turns YAML text into a Value tree. Builder pulls libyaml parser events one at a time and
 * recurses over nodes. It types scalars by their tag or by the core-schema rules in resolve_plain,
 * and it rejects duplicate keys as they arrive. Anchored nodes are set aside in anchors_ with an
 * Extent, and each alias adds a placeholder whose expansion cost is summed against kMaxAliasNodes
 * and kMaxAliasBytes before any copy is made. Only after the single document and the stream end
 * have been read does run() swap the placeholders for values. Errors are kept in error_ and end
 * with a 1-based line and column.
 */
#include "qv_common/yaml/parse.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace qv_common::yaml {
namespace {

// Full forms of the core-schema tags as libyaml reports them. A node whose tag matches one of
// these has its tag dropped rather than kept as a custom tag.
constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
constexpr std::string_view kTagMap = "tag:yaml.org,2002:map";
constexpr std::string_view kTagSeq = "tag:yaml.org,2002:seq";

// An empty text is refused, so a lone sign leaves no digits and never passes as a number.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads decimal, 0o octal or 0x hex into a sign and a magnitude, so both the i64 and u64 ranges
// fit. For example, "0o17" gives 15 and "-0" gives a non-negative 0. "-9223372036854775808" is
// kept but one more is refused, and decimal text past 2^64-1 fails from_chars.
std::optional<Integer> parse_integer(std::string_view s) {
  Integer out;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    out.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool (*digit)(char) = is_dec;
  // The size test needs a character after the prefix, so "0x" alone falls to the decimal digit
  // check and fails there.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    if (out.negative) return std::nullopt;  // signs only on decimal integers
    base = s[1] == 'o' ? 8 : 16;
    digit = s[1] == 'o' ? is_oct : is_hex;
    s.remove_prefix(2);
  }
  if (!all_of(s, digit)) return std::nullopt;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out.magnitude, base);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;  // overflow
  out.negative = out.negative && out.magnitude != 0;                         // -0 is 0
  // A negative magnitude may reach 2^63, the magnitude of INT64_MIN. Past that the value fits
  // neither i64 nor u64.
  if (out.negative && out.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
    return std::nullopt;
  return out;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
  // Matches only the pattern above: ".5", "1." and "1e3" pass, while ".", "e3" and "1e" fail.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_dec(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_dec(s[i])) ++i, ++frac_digits;
    // A dot needs a digit on at least one side of it.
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
  // Anything left over, such as a second dot, refuses the whole text.
  return i == s.size();
}

// Accepts the infinities with either sign and NaN only without a sign, then any text of the core
// float pattern. "+.nan" and "-.nan" fall through and fail that pattern.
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
  // from_chars refuses a leading '+', so it is dropped here. The std::string also gives strtod
  // below a terminated buffer.
  std::string text(s[0] == '+' ? s.substr(1) : s);
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ptr != text.data() + text.size()) return std::nullopt;
  // On out-of-range text from_chars leaves value unset, so strtod supplies the overflowed or
  // underflowed result; for example, "1e999" becomes infinity.
  if (ec == std::errc::result_out_of_range) value = std::strtod(text.c_str(), nullptr);
  return value;
}

// Only these three spellings of each count, so "yes" or "on" stay strings in resolve_plain.
std::optional<bool> parse_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// The empty text counts as null, so both an empty plain scalar and an empty !!null scalar are
// null.
bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// libyaml counts lines and columns from 0, and Mark counts from 1.
Mark to_mark(const yaml_mark_t& mark) { return Mark{mark.line + 1, mark.column + 1}; }

std::string mark_text(Mark mark) { return fmt::format("at line {} column {}", mark.line, mark.column); }
std::string mark_text(const yaml_mark_t& mark) { return mark_text(to_mark(mark)); }

// The position of a byte of the text, counted as the scanner counts: a line ends
// at LF, CR LF, CR, NEL, LS or PS; a column is a character; a leading byte-order
// mark takes no column.
Mark position_at(std::string_view text, std::size_t offset) {
  // An offset past the end is clamped, giving the position just after the last character.
  offset = std::min(offset, text.size());
  Mark mark{1, 1};
  // The byte-order mark is stepped over before counting starts, so it adds no column.
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < offset) {
    const std::string_view rest = text.substr(i);
    std::size_t line_break = 0;  // its length in bytes
    // CR LF is tested before a lone CR so that the pair counts as a single line break.
    if (rest.starts_with("\r\n")) {
      line_break = 2;
    } else if (rest[0] == '\n' || rest[0] == '\r') {
      line_break = 1;
    } else if (rest.starts_with("\xC2\x85")) {
      line_break = 2;
    } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      line_break = 3;
    }
    if (line_break > 0) {
      ++mark.line;
      mark.column = 1;
      i += line_break;
      continue;
    }
    // Only lead bytes add a column, so the two bytes of a two-byte character count as one column.
    if ((static_cast<unsigned char>(rest[0]) & 0xC0) != 0x80) ++mark.column;  // not a continuation byte
    ++i;
  }
  return mark;
}

// What a node amounts to once its aliases are expanded.
struct Extent {
  // The node counts itself, so a scalar's extent is one node.
  std::size_t nodes = 1;
  std::size_t bytes = 0;   // of scalar and tag text
  std::size_t height = 0;  // levels of nesting below the node

  void add(const Extent& child) {
    nodes += child.nodes;
    bytes += child.bytes;
    // Height is one more than the tallest child: a scalar stays 0 and a sequence of scalars is 1.
    height = std::max(height, child.height + 1);
  }
};

// A node as node() returns it: its value, possibly a placeholder, and the cost that value will
// have once expanded.
struct Built {
  Value value;
  Extent extent;
};

// Builds the value tree from the parser's events. An anchored node is kept aside,
// not copied: the tree holds a placeholder for it, and so does every alias. The
// placeholders are replaced once the document is complete and known to fit the
// bounds; the last one of each anchor takes its value, the others copy it. Keys
// are made whole at once, so that equal keys are found as they come.
class Builder {
 public:
  // The parser reads straight from `text`, which must outlive the Builder. text_ is kept so that
  // reader errors can be turned into a line and column.
  explicit Builder(std::string_view text) : text_(text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  // have_event_ tells whether event_ still owns memory that libyaml allocated.
  ~Builder() {
    if (have_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Expects the events STREAM-START, DOCUMENT-START, one node, DOCUMENT-END, STREAM-END in that
  // order. Each next() frees the previous event before reading the following one.
  Result<Value, ParseError> run() {
    if (!next()) return error_;  // STREAM-START
    if (!next()) return error_;
    // A text with no document, such as an empty one, reads as null.
    if (event_.type == YAML_STREAM_END_EVENT) return Value::null();
    if (!next()) return error_;  // past DOCUMENT-START
    auto root = node(0);
    if (!root) return error_;
    if (!next()) return error_;  // DOCUMENT-END
    if (!next()) return error_;
    // Any event other than STREAM-END here means another document followed.
    if (event_.type != YAML_STREAM_END_EVENT) {
      return ParseError{"deserializing from YAML containing more than one document is not supported"};
    }
    // Placeholders are filled only now, after every bound has been checked, and take() moves each
    // anchor's value into its last placeholder.
    replace_placeholders(root->value, [this](std::size_t anchor) { return take(anchor); });
    return std::move(root->value);
  }

 private:
  // uses starts at 1 for the anchored node's own placeholder. alias() adds one, and make_whole()
  // and take() each remove one.
  struct Anchor {
    Value value;  // may hold placeholders of earlier anchors
    Extent extent;
    std::size_t uses = 1;   // placeholders still standing for it
    bool expanded = false;  // no placeholder left in `value`
  };

  // Frees the previous event before the parser overwrites event_. On failure it writes the
  // parser's problem and its position into error_.
  bool next() {
    if (have_event_) yaml_event_delete(&event_);
    have_event_ = yaml_parser_parse(&parser_, &event_) != 0;
    if (!have_event_) {
      std::string problem = parser_.problem ? parser_.problem : "unknown YAML error";
      // the reader (encoding, control characters) reports a byte offset, not a mark
      Mark where = parser_.error == YAML_READER_ERROR ? position_at(text_, parser_.problem_offset)
                                                      : to_mark(parser_.problem_mark);
      error_.message = fmt::format("{} {}", problem, mark_text(where));
      return false;
    }
    return true;
  }

  // Lets node-building code record an error and return an empty optional in a single statement.
  std::nullopt_t fail(std::string message) {
    error_.message = std::move(message);
    return std::nullopt;
  }

  // A placeholder's tag cannot come from a document: libyaml's tags hold no NUL.
  static Value placeholder(std::size_t anchor) {
    // For example, anchor 3 gives a null value whose tag is a NUL byte followed by "3".
    Value value;
    value.set_tag('\0' + std::to_string(anchor));
    return value;
  }
  // Any tag that does not start with NUL is a real tag, so ordinary values are passed over.
  static std::optional<std::size_t> placeholder_anchor(const Value& value) {
    const std::string& tag = value.tag();
    if (tag.empty() || tag[0] != '\0') return std::nullopt;
    std::size_t anchor = 0;
    std::from_chars(tag.data() + 1, tag.data() + tag.size(), anchor);
    return anchor;
  }

  // Replaces each placeholder in `value` by `fill(anchor)`. Keys hold none.
  template <class Fill>
  void replace_placeholders(Value& value, const Fill& fill) const {
    // With no anchors there can be no placeholders, so the walk is skipped.
    if (anchors_.empty()) return;
    if (auto anchor = placeholder_anchor(value)) {
      value = fill(*anchor);
    } else if (value.is_sequence()) {
      for (auto& item : value.as_sequence()) replace_placeholders(item, fill);
    } else if (value.is_mapping()) {
      // Only mapping values are visited, because keys were made whole before they were indexed.
      for (auto& entry : value.as_mapping()) replace_placeholders(entry.second, fill);
    }
  }

  // The value of an anchor, for one of its placeholders once the document is complete.
  Value take(std::size_t index) {
    // The placeholders nested in an anchor's value are filled once, on its first use, so later
    // uses copy a value that is already whole.
    Anchor& anchor = anchors_[index];
    if (!anchor.expanded) {
      replace_placeholders(anchor.value, [this](std::size_t inner) { return take(inner); });
      anchor.expanded = true;
    }
    // The last placeholder takes the value by move and earlier ones copy it. Placeholders are
    // filled in document order, so the copies are all made before the move.
    if (--anchor.uses == 0) return std::move(anchor.value);
    return anchor.value;
  }

  // A whole copy of an anchor's value while the document is still being read.
  Value copy_of(std::size_t index) const {
    // Recursion ends because an anchor's value holds placeholders only of anchors registered
    // before it; an alias can only find an anchor whose node is already complete.
    Value value = anchors_[index].value;
    replace_placeholders(value, [this](std::size_t inner) { return copy_of(inner); });
    return value;
  }

  // Replaces the placeholders of a key by copies: of the key's own text, or of
  // aliases already counted against the bounds.
  void make_whole(Value& key) {
    // Each placeholder in a key is filled with a copy here instead of by take(). Its use is
    // therefore subtracted now, which keeps take()'s count of remaining placeholders right.
    replace_placeholders(key, [this](std::size_t anchor) {
      --anchors_[anchor].uses;
      return copy_of(anchor);
    });
  }

  // Keeps an anchored node aside and returns its placeholder.
  Built anchored(const std::string& name, Built built) {
    // A node without an anchor is returned as built.
    if (name.empty()) return built;
    anchors_.push_back(Anchor{std::move(built.value), built.extent});
    // A repeated name points to the newest anchor, while placeholders made earlier keep their old
    // index.
    anchor_by_name_[name] = anchors_.size() - 1;
    // The placeholder carries the anchored node's full extent, so its parent counts the subtree
    // once.
    return Built{placeholder(anchors_.size() - 1), built.extent};
  }

  static std::string anchor_name(const yaml_char_t* anchor) {
    return anchor ? reinterpret_cast<const char*>(anchor) : "";
  }

  std::optional<Built> alias(std::size_t depth) {
    const yaml_mark_t start = event_.start_mark;
    auto it = anchor_by_name_.find(reinterpret_cast<const char*>(event_.data.alias.anchor));
    if (it == anchor_by_name_.end()) return fail(fmt::format("unknown anchor {}", mark_text(start)));
    Anchor& anchor = anchors_[it->second];
    // Depth counts the alias at its expanded height. An alias of a 200-level anchor at depth 100
    // reaches 300 and fails against kMaxDepth of 256.
    if (depth + anchor.extent.height > kMaxDepth)
      return fail(fmt::format("recursion limit exceeded {}", mark_text(start)));
    // Costs accumulate over the whole document. An anchored sequence of 999 scalars has 1000
    // nodes, so 1000 aliases to it reach exactly 1,000,000 and the next one fails. An alias inside
    // another anchor adds to that anchor's extent, so aliases of aliases are charged their full
    // expansion.
    alias_nodes_ += anchor.extent.nodes;
    alias_bytes_ += anchor.extent.bytes;
    if (alias_nodes_ > kMaxAliasNodes)
      return fail(fmt::format("repetition limit exceeded: aliases would add more than {} nodes {}", kMaxAliasNodes,
                              mark_text(start)));
    if (alias_bytes_ > kMaxAliasBytes)
      return fail(fmt::format("repetition limit exceeded: aliases would add more than {} bytes of text {}",
                              kMaxAliasBytes, mark_text(start)));
    ++anchor.uses;
    return Built{placeholder(it->second), anchor.extent};
  }

  // Builds the node that begins with the current event.
  std::optional<Built> node(std::size_t depth) {
    if (depth > kMaxDepth) return fail(fmt::format("recursion limit exceeded {}", mark_text(event_.start_mark)));
    const yaml_mark_t start = event_.start_mark;
    switch (event_.type) {
      case YAML_ALIAS_EVENT: return alias(depth);
      case YAML_SCALAR_EVENT: {
        auto value = scalar();
        if (!value) return std::nullopt;
        value->set_mark(to_mark(start));
        // Bytes count the scalar text plus any custom tag; scalar() has already resolved core tags
        // and left no tag for them.
        Extent extent{1, event_.data.scalar.length + value->tag().size(), 0};
        return anchored(anchor_name(event_.data.scalar.anchor), Built{std::move(*value), extent});
      }
      case YAML_SEQUENCE_START_EVENT: {
        // The anchor and the tag are copied out before next() frees the event that holds them.
        const std::string anchor = anchor_name(event_.data.sequence_start.anchor);
        std::string tag = custom_tag(event_.data.sequence_start.tag, kTagSeq);
        Extent extent{1, tag.size(), 0};
        Sequence items;
        for (;;) {
          if (!next()) return std::nullopt;
          if (event_.type == YAML_SEQUENCE_END_EVENT) break;
          auto item = node(depth + 1);
          if (!item) return std::nullopt;
          extent.add(item->extent);
          items.push_back(std::move(item->value));
        }
        Value value = Value::sequence(std::move(items));
        value.set_tag(std::move(tag));
        value.set_mark(to_mark(start));
        return anchored(anchor, Built{std::move(value), extent});
      }
      case YAML_MAPPING_START_EVENT: {
        const std::string anchor = anchor_name(event_.data.mapping_start.anchor);
        std::string tag = custom_tag(event_.data.mapping_start.tag, kTagMap);
        Extent extent{1, tag.size(), 0};
        Mapping entries;
        // keys reads entries through a pointer, and each key is indexed at the position
        // emplace_back will give it below.
        KeyIndex keys(entries);
        for (;;) {
          if (!next()) return std::nullopt;
          if (event_.type == YAML_MAPPING_END_EVENT) break;
          // The key's position is taken now, before node() moves past its event.
          const Mark key_mark = to_mark(event_.start_mark);
          auto key = node(depth + 1);
          if (!key) return std::nullopt;
          // Keys are expanded first so that keys equal after expansion are found as duplicates,
          // for example a key `&a k` followed later by the key `*a`.
          make_whole(key->value);
          if (keys.insert(key->value, entries.size())) {
            const Value& k = key->value;
            // Only string keys are shown in the message; a key of any other kind is described, not
            // rendered.
            std::string shown = k.is_string() ? "\"" + k.as_string() + "\"" : std::string("of another kind");
            return fail(fmt::format("duplicate entry with key {} {}", shown, mark_text(key_mark)));
          }
          if (!next()) return std::nullopt;
          auto item = node(depth + 1);
          if (!item) return std::nullopt;
          extent.add(key->extent);
          extent.add(item->extent);
          entries.emplace_back(std::move(key->value), std::move(item->value));
        }
        Value value = Value::mapping(std::move(entries));
        value.set_tag(std::move(tag));
        value.set_mark(to_mark(start));
        return anchored(anchor, Built{std::move(value), extent});
      }
      default: return fail(fmt::format("unexpected YAML event {}", mark_text(start)));
    }
  }

  // A tag equal to the standard one for the node kind, or the non-specific "!", is dropped so the
  // node reads as untagged. For example, a sequence tagged !!seq gets an empty tag.
  static std::string custom_tag(const yaml_char_t* tag, std::string_view standard) {
    if (!tag) return "";
    std::string_view text = reinterpret_cast<const char*>(tag);
    if (text == standard || text == "!") return "";
    return std::string(text);
  }

  // Types a scalar by its tag. Untagged plain text goes through resolve_plain, untagged quoted or
  // block text stays a string, and a core tag forces a type or checks that the text fits it.
  std::optional<Value> scalar() {
    const auto& s = event_.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    std::string_view tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
    auto invalid = [&](std::string_view what) -> std::optional<Value> {
      error_.message = fmt::format("invalid value for tag {}: {} {}", what, text, mark_text(event_.start_mark));
      return std::nullopt;
    };
    if (tag.empty()) return plain ? resolve_plain(text) : Value::string(std::string(text));
    if (tag == "!" || tag == kTagStr) return Value::string(std::string(text));
    if (tag == kTagNull) {
      if (!is_null_text(text)) return invalid("!!null");
      return Value::null();
    }
    if (tag == kTagBool) {
      auto b = parse_bool(text);
      if (!b) return invalid("!!bool");
      return Value::boolean(*b);
    }
    if (tag == kTagInt) {
      auto i = parse_integer(text);
      if (!i) return invalid("!!int");
      return Value::integer(*i);
    }
    // !!float also takes integer text: `!!float 10` gives 10.0 and `!!float 0x10` gives 16.0.
    if (tag == kTagFloat) {
      auto f = parse_float(text);
      if (!f) {
        auto i = parse_integer(text);
        if (!i) return invalid("!!float");
        f = i->negative ? -static_cast<double>(i->magnitude) : static_cast<double>(i->magnitude);
      }
      return Value::floating(*f);
    }
    // An unknown tag keeps the value typed as if it were untagged and records the tag, so `!Thing
    // 5` is the integer 5 tagged "!Thing".
    Value value = plain ? resolve_plain(text) : Value::string(std::string(text));
    value.set_tag(std::string(tag));
    return value;
  }

  std::string_view text_;
  yaml_parser_t parser_;
  yaml_event_t event_{};
  bool have_event_ = false;
  ParseError error_;
  std::vector<Anchor> anchors_;
  std::unordered_map<std::string, std::size_t> anchor_by_name_;  // the latest anchor of each name
  // Running totals of what all aliases so far would add, checked against kMaxAliasNodes and
  // kMaxAliasBytes.
  std::size_t alias_nodes_ = 0;
  std::size_t alias_bytes_ = 0;
};

}  // namespace

// The checks run in this order. "" and "~" are null, "True" is a bool, "0o17" is the integer 15
// and "1e3" is the float 1000.0. Anything else, such as "yes" or hex text too large for 64 bits,
// is a string.
Value resolve_plain(std::string_view text) {
  if (is_null_text(text)) return Value::null();
  if (auto b = parse_bool(text)) return Value::boolean(*b);
  if (auto i = parse_integer(text)) return Value::integer(*i);
  // a decimal integer beyond 64 bits reads as a float, as in other YAML readers
  if (auto f = parse_float(text)) return Value::floating(*f);
  return Value::string(std::string(text));
}

Result<Value, ParseError> parse(std::string_view text) {
  // A fresh Builder is made for each call, so anchors never carry over from one text to another.
  Builder builder(text);
  return builder.run();
}

}  // namespace qv_common::yaml
