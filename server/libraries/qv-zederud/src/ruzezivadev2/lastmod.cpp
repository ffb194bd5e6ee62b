/*
 * Serializes a LastMod cursor (an initial time plus, per pattern, a last-modified time and a list
 * of names) as JSON wrapped in unpadded base64, and reads it back. encode builds the JSON and
 * base64-encodes its dump. decode reverses both steps, then from_json checks the shape field by
 * field, and it accepts each two-field object also as a two-element array. Every failure, whether
 * bad base64, bad JSON or a wrong shape, surfaces as a TransporterError::Cursor carrying the
 * message.
 */
#include "ruzezivadev2/lastmod.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qv_zederud::ruzezivadev2 {

namespace base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value in the standard base64 alphabet and every other byte to -1, so
// decoding rejects the padding '=' as well as '-' and '_'.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> table{};
  for (auto& t : table) t = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = make_table();

}  // namespace

std::string encode_unpadded(std::string_view bytes) {
  std::string out;
  // Four symbols per three bytes, rounded up: 1 byte gives 2 symbols, 2 give 3 and 3 give 4, with
  // no '=' padding.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // A trailing single byte yields 2 symbols (its 8 bits plus 4 zero bits), and two trailing bytes
  // yield 3 symbols (16 bits plus 2 zero bits).
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(v >> shift) & 63];
  }
  return out;
}

qv_common::Result<std::string, DecodeError> decode_unpadded(std::string_view text) {
  // A length of 4k+1 leaves one lone 6-bit symbol, too few for a byte; the lengths 4k+2 and 4k+3
  // are the unpadded tails that encode_unpadded produces.
  if (text.size() % 4 == 1) return DecodeError{fmt::format("invalid base64 input length {}", text.size())};
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = kTable[static_cast<unsigned char>(text[i])];
    if (v < 0)
      return DecodeError{fmt::format("invalid base64 symbol {} at offset {}",
                                     static_cast<unsigned>(static_cast<unsigned char>(text[i])), i)};
    // Bits gather six at a time and a byte is emitted once eight are pending, so 0, 2, 4 or 6 bits
    // stay pending after each symbol; high bits that wrap out of acc are never read.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The leftover bits must be zero, so each byte string has exactly one accepted text: "TQ"
  // decodes to "M", while "TR" differs only in those bits and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return DecodeError{fmt::format("invalid last base64 symbol at offset {} (non-zero trailing bits)", text.size() - 1)};
  return out;
}

}  // namespace base64

namespace {

using nlohmann::json;

std::string time_text(const UtcTime& t) { return qv_common::format_rfc3339(t); }

// Accepts only a JSON string in RFC 3339 form, and prefixes each error with the field's path, such
// as "entries['x'].lastmod".
qv_common::Result<UtcTime, std::string> time_of(const json& value, std::string_view what) {
  if (!value.is_string()) return fmt::format("{}: expected a date-time string", what);
  auto parsed = qv_common::parse_rfc3339(value.get<std::string>());
  if (!parsed.ok()) return fmt::format("{}: {}", what, parsed.error().message);
  return *parsed;
}

// An object given as {"a":..,"b":..} or as the array [a, b].
qv_common::Result<std::array<const json*, 2>, std::string> two_fields(const json& value, const char* first,
                                                                       const char* second, std::string_view what) {
  // The array form is positional, with element 0 standing for `first` and element 1 for `second`;
  // in the object form, extra fields are ignored.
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

qv_common::Result<LastMod, std::string> from_json(const json& root) {
  auto top = two_fields(root, "initial", "entries", "cursor");
  if (!top.ok()) return top.error();
  LastMod cursor;
  auto initial = time_of(*(*top)[0], "initial");
  if (!initial.ok()) return initial.error();
  cursor.initial = *initial;
  const json& entries = *(*top)[1];
  if (!entries.is_object()) return std::string("entries: expected an object");
  // Entries may be empty, and the first malformed entry ends decoding with its path in the
  // message.
  for (const auto& [pattern, value] : entries.items()) {
    const std::string what = fmt::format("entries['{}']", pattern);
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
    cursor.entries.emplace(pattern, std::move(entry));
  }
  return cursor;
}

}  // namespace

// Writes each entry in object form. dump throws on a string that is not valid UTF-8, and that
// exception is returned as a Cursor error.
Result<std::string> LastMod::encode() const {
  try {
    json entries_json = json::object();
    for (const auto& [pattern, entry] : entries)
      entries_json[pattern] = json{{"lastmod", time_text(entry.lastmod)}, {"names", entry.names}};
    json root{{"initial", time_text(initial)}, {"entries", std::move(entries_json)}};
    return base64::encode_unpadded(root.dump());
  } catch (const std::exception& e) {
    return TransporterError::Cursor{e.what()};
  }
}

Result<LastMod> LastMod::decode(std::string_view text) {
  auto bytes = base64::decode_unpadded(text);
  if (!bytes.ok()) return TransporterError::Cursor{bytes.error().message};
  json root;
  try {
    root = json::parse(*bytes);
  } catch (const json::exception& e) {
    return TransporterError::Cursor{e.what()};
  }
  auto cursor = from_json(root);
  if (!cursor.ok()) return TransporterError::Cursor{cursor.error()};
  return *cursor;
}

Result<std::optional<LastMod>> make_cursor(const std::optional<UtcTime>& initial_lastmod,
                                           const std::optional<std::string>& lastmod_info) {
  // A stored cursor takes priority over initial_lastmod. With only initial_lastmod, the cursor
  // starts with no entries. With neither, there is no cursor.
  if (lastmod_info) {
    QV_TRY(LastMod cursor, LastMod::decode(*lastmod_info));
    return std::optional<LastMod>(std::move(cursor));
  }
  if (initial_lastmod) return std::optional<LastMod>(LastMod{*initial_lastmod, {}});
  return std::optional<LastMod>();
}

}  // namespace qv_zederud::ruzezivadev2
