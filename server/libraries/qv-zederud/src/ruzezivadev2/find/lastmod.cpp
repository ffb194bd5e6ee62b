/*
 * Reads and writes the last-modified cursor's text form, and sizes what its copy records may take.
 * encode builds version 2 JSON with keys in field order and returns it as unpadded base64. decode
 * reverses this in three steps: base64, a strict SAX pass that refuses repeated keys and deep
 * nesting, then a full parse handed to from_json, which takes objects or two-element arrays and a
 * missing version. record_bytes and room_for_records estimate JSON bytes so that a run keeps the
 * cursor's text under a bound.
 */
#include "ruzezivadev2/find/lastmod.h"

#include <array>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qv_common/base64.h"
#include "qv_common/text.h"

namespace qv_zederud::ruzezivadev2::find {

using qv_common::UtcTime;
using qv_common::text::excerpt;

namespace {

using nlohmann::json;

std::string time_text(const UtcTime& t) { return qv_common::format_rfc3339(t); }

// The JSON reader's message, whose "last read: '...'" quotes the token it
// stopped in, which may be as long as the cursor.
std::string json_error(const std::exception& e) {
  constexpr std::string_view kToken = "last read: '";
  std::string_view message = e.what();
  const std::size_t token = message.find(kToken);
  if (token == std::string_view::npos) return std::string(message);
  const std::size_t start = token + kToken.size();
  // The last quote closes the token. When the only quote is the opening one (end < start), the
  // token runs to the end of the message and nothing follows it.
  const std::size_t end = message.rfind('\'');
  const std::size_t stop = end == std::string_view::npos || end < start ? message.size() : end;
  return fmt::format("{}{}{}", message.substr(0, start), excerpt(message.substr(start, stop - start)),
                     message.substr(stop));
}

qv_common::Result<UtcTime, std::string> time_of(const json& value, std::string_view what) {
  // A number or null here is refused with the field's path in `what`, such as
  // "entries['x'].lastmod".
  if (!value.is_string()) return fmt::format("{}: expected a date-time string", what);
  auto parsed = qv_common::parse_rfc3339(value.get<std::string>());
  if (!parsed.ok()) return fmt::format("{}: {}", what, parsed.error().message);
  return *parsed;
}

// An object given as {"a":..,"b":..} or as the array [a, b].
qv_common::Result<std::array<const json*, 2>, std::string> two_fields(const json& value, const char* first,
                                                                      const char* second, std::string_view what) {
  // The array form is positional: element 0 stands for `first`, element 1 for `second`. In the
  // object form other fields are not refused, which is how "version" and "copied" pass through.
  if (value.is_array()) {
    if (value.size() != 2) return fmt::format("{}: expected 2 elements, got {}", what, value.size());
    return std::array<const json*, 2>{&value[0], &value[1]};
  }
  if (!value.is_object()) return fmt::format("{}: expected an object", what);
  auto a = value.find(first);
  if (a == value.end()) return fmt::format("{}: missing field `{}`", what, first);
  auto b = value.find(second);
  if (b == value.end()) return fmt::format("{}: missing field `{}`", what, second);
  return std::array<const json*, 2>{&*a, &*b};
}

// The version of the text written; a text without a version is of the first.
constexpr int kVersion = 2;

// Deeper than any cursor ever written (five levels), far from what would
// cost memory.
constexpr std::size_t kMaxDepth = 16;

// Refuses what the document reader would take silently: a key given twice in
// one object (the last would win) and nesting past kMaxDepth. Reads the
// text once, without building anything.
class StrictJson final : public nlohmann::json_sax<json> {
 public:
  // Holds the first refusal. sax_parse stops as soon as a callback returns false, and decode
  // reports this text.
  std::string problem;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Each open object gets its own key set, so the same key in sibling or nested objects is
  // accepted.
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return enter();
  }
  bool key(string_t& key) override {
    if (!keys_.back().insert(key).second) problem = fmt::format("duplicate key '{}'", excerpt(key));
    return problem.empty();
  }
  bool end_object() override {
    keys_.pop_back();
    // The depth counts objects and arrays together: {"a":[{}]} reaches 3.
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Syntax errors end the pass here too, with the quoted token shortened by json_error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    problem = json_error(e);
    return false;
  }

 private:
  bool enter() {
    // The depth is raised even when refusing, since the parse stops at once anyway.
    if (++depth_ > kMaxDepth) problem = fmt::format("nested deeper than {} levels", kMaxDepth);
    return problem.empty();
  }

  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> keys_;
};

// The version 2 record of one copied file: {"name","size","modified"} and
// "etag" where the store has one.
qv_common::Result<CopiedVersion, std::string> copied_of(const json& value, const std::string& what) {
  if (!value.is_object()) return what + ": expected an object";
  CopiedVersion copied;
  auto name = value.find("name");
  if (name == value.end() || !name->is_string()) return what + ".name: expected a string";
  copied.name = name->get<std::string>();
  auto size = value.find("size");
  // Only a non-negative integer passes: -1 and 1.5 are refused.
  if (size == value.end() || !size->is_number_unsigned()) return what + ".size: expected a size";
  copied.size = size->get<std::uint64_t>();
  auto modified = value.find("modified");
  if (modified == value.end()) return what + ": missing field `modified`";
  auto time = time_of(*modified, what + ".modified");
  if (!time.ok()) return time.error();
  copied.modified = *time;
  // A missing etag stays empty, which encode writes back as no field, so a decoded record encodes
  // unchanged.
  if (auto etag = value.find("etag"); etag != value.end()) {
    if (!etag->is_string()) return what + ".etag: expected a string";
    copied.etag = etag->get<std::string>();
  }
  return copied;
}

qv_common::Result<LastMod, std::string> from_json(const json& root) {
  if (root.is_object()) {
    // A "version" that is present must equal kVersion exactly. Absent, the text is read by its
    // shape alone.
    if (auto version = root.find("version"); version != root.end() && *version != json(kVersion))
      return fmt::format("version: expected {} or none", kVersion);
  }
  auto top = two_fields(root, "initial", "entries", "cursor");
  if (!top.ok()) return top.error();
  LastMod cursor;
  auto initial = time_of(*(*top)[0], "initial");
  if (!initial.ok()) return initial.error();
  cursor.initial = *initial;
  const json& entries = *(*top)[1];
  if (!entries.is_object()) return std::string("entries: expected an object");
  for (const auto& [pattern, value] : entries.items()) {
    const std::string what = fmt::format("entries['{}']", excerpt(pattern));
    auto fields = two_fields(value, "lastmod", "names", what);
    if (!fields.ok()) return fields.error();
    LastModEntry entry;
    auto lastmod = time_of(*(*fields)[0], what + ".lastmod");
    if (!lastmod.ok()) return lastmod.error();
    entry.lastmod = *lastmod;
    const json& names = *(*fields)[1];
    if (!names.is_array()) return what + ".names: expected an array";
    for (const auto& name : names) {
      if (!name.is_string()) return what + ".names: expected strings";
      entry.names.push_back(name.get<std::string>());
    }
    // Only the object form can carry "copied". The array form [lastmod, names] has no place for
    // it.
    if (auto copied = value.is_object() ? value.find("copied") : value.end(); copied != value.end()) {
      if (!copied->is_array()) return what + ".copied: expected an array";
      for (const auto& item : *copied) {
        auto one = copied_of(item, what + ".copied");
        if (!one.ok()) return one.error();
        entry.copied.push_back(std::move(one).value());
      }
    }
    // Keys are unique here because StrictJson already refused repeats, so emplace never drops an
    // entry.
    cursor.entries.emplace(pattern, std::move(entry));
  }
  return cursor;
}

}  // namespace

// The map is sorted, so entries come out in key order. "copied" and "etag" are left out when
// empty, which keeps an entry without copies in its shortest form. A dump failure, such as a name
// that is not valid UTF-8, becomes a Cursor error.
Result<std::string> LastMod::encode() const {
  try {
    // Keys in the order of the fields, not sorted.
    using ordered = nlohmann::ordered_json;
    ordered entries_json = ordered::object();
    for (const auto& [key, entry] : entries) {
      ordered one{{"lastmod", time_text(entry.lastmod)}, {"names", entry.names}};
      if (!entry.copied.empty()) {
        ordered copied = ordered::array();
        for (const auto& file : entry.copied) {
          ordered item{{"name", file.name}, {"size", file.size}, {"modified", time_text(file.modified)}};
          if (!file.etag.empty()) item["etag"] = file.etag;
          copied.push_back(std::move(item));
        }
        one["copied"] = std::move(copied);
      }
      entries_json[key] = std::move(one);
    }
    const ordered root{{"version", kVersion}, {"initial", time_text(initial)}, {"entries", std::move(entries_json)}};
    return qv_common::base64::encode_unpadded(root.dump());
  } catch (const std::exception& e) {
    return TransporterError::Cursor{e.what()};
  }
}

Result<LastMod> LastMod::decode(std::string_view text) {
  auto bytes = qv_common::base64::decode_unpadded(text);
  // Malformed base64 is refused before any JSON is looked at.
  if (!bytes.ok()) return TransporterError::Cursor{bytes.error().message};
  json root;
  try {
    StrictJson strict;
    // The strict pass runs first because json::parse would keep the last of two repeated keys and
    // nest without limit.
    if (!json::sax_parse(*bytes, &strict)) return TransporterError::Cursor{strict.problem};
    root = json::parse(*bytes);
  } catch (const json::exception& e) {
    return TransporterError::Cursor{json_error(e)};
  }
  auto cursor = from_json(root);
  if (!cursor.ok()) return TransporterError::Cursor{cursor.error()};
  return *cursor;
}

namespace {

// The limit counts the JSON form with its quotes, and record_bytes charges exactly this much for a
// tag, so a recordable tag never exceeds its charge.
constexpr std::size_t kMaxTagBytes = 128;

// The bytes of `text` as a JSON string: quotes, '"' and '\\' escaped, control
// characters as \u escapes.
std::size_t json_string_bytes(std::string_view text) {
  std::size_t bytes = 2;
  for (char c : text) bytes += c == '"' || c == '\\' ? 2 : static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
  return bytes;
}

}  // namespace

bool recordable_tag(std::string_view tag) { return json_string_bytes(tag) <= kMaxTagBytes; }

std::size_t record_bytes(std::string_view name) {
  constexpr std::size_t kFields = std::string_view(R"({"name":,"size":,"modified":"","etag":},)").size();
  constexpr std::size_t kSize = 20;   // the digits of a 64-bit size
  constexpr std::size_t kTime = 30;   // "2026-12-13T21:26:15.123456789Z"
  constexpr std::size_t kArray = 16;  // ,"copied":[] once per entry, charged to each
  const std::size_t quoted = json_string_bytes(name);
  // kFields is 40. For "x.csv" (quoted 7) the total is 40+7+20+30+128+16+7+1 = 249. The second
  // quoted+1 is the name and its comma in the entry's names list.
  return kFields + quoted + kSize + kTime + kMaxTagBytes + kArray + quoted + 1;
}

std::size_t room_for_records(const LastMod& cursor, const std::string& key, std::size_t bound) {
  LastMod rest = cursor;
  if (auto entry = rest.entries.find(key); entry != rest.entries.end()) entry->second.copied.clear();
  auto text = rest.encode();
  // The text is converted back to JSON bytes at 3 per 4, plus 3 for rounding. Example: a bound of
  // kMaxCursorBytes gives 25165824; a rest text of 400 characters uses 303, leaving 25165521. A
  // failed encode counts as the whole bound, so the room is 0.
  const std::size_t used = text.ok() ? text->size() / 4 * 3 + 3 : bound;  // base64: 4 bytes of text per 3
  const std::size_t bound_json = bound / 4 * 3;
  return used < bound_json ? bound_json - used : 0;
}

std::string entry_key(std::string_view folder, std::string_view pattern) {
  return fmt::format("{}/{}", folder, pattern);
}

Result<std::optional<LastMod>> make_cursor(const std::optional<UtcTime>& initial_lastmod,
                                           const std::optional<std::string>& lastmod_info) {
  if (lastmod_info) {
    // A text that fails to decode ends the request with its error. A given text wins even when
    // initial_lastmod is also set.
    QV_TRY(LastMod cursor, LastMod::decode(*lastmod_info));
    return std::optional<LastMod>(std::move(cursor));
  }
  if (initial_lastmod) return std::optional<LastMod>(LastMod{*initial_lastmod, {}});
  return std::optional<LastMod>();
}

}  // namespace qv_zederud::ruzezivadev2::find
