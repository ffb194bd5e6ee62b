#pragma once
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <arrow/util/utf8.h>
#include <fmt/format.h>

#include "qv_common/text.h"
#include "ruzezivadev2/format/ndjson/lines.h"

// The grammar of one line of newline-delimited JSON, which the inference of
// the schema and the reading of the records share, so that a line reads the
// same wherever it stands: the tokens of Arrow's parser (JSON, and NaN, Inf
// and Infinity after an optional minus), one object that ends on its line,
// the bounds of LineCheck, and the messages of Arrow's reader.
namespace qv_zederud::ruzezivadev2::format::ndjson::grammar {

// What is done with the values of a line. A `Slot` is where a value goes; a
// value without one (a field the schema lacks) is checked and dropped. Each
// call returns false once `failure` (of the base Sink) says why:
//   bool string(Slot&, std::string_view text);
//   bool boolean(Slot&, bool value);
//   bool null(Slot&);
//   bool number(Slot&, std::string_view text, bool integral);  // within a double's range
//   bool object(Slot&);                                          // an object begins
//   bool member(Slot& object, std::string_view name, Slot*& field);
//   bool end_object(Slot&);
//   bool array(Slot&, Slot*& item);                              // an array begins
//   bool end_line();                                             // after a whole line
struct Sink {
  std::string failure;

  bool fail(std::string_view why) {
    failure = fmt::format("JSON parse error: {}", why);
    return false;
  }
};

// Bytes that end the plain run of a string: a quotation mark, a backslash
// and the control characters.
inline constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = stops['\\'] = true;
  return stops;
}();

// The first byte from `p` that ends a string's plain run, or `end`; clears
// `ascii` when a byte before it may be past ASCII.
inline const std::uint8_t* string_stop(const std::uint8_t* p, const std::uint8_t* end, bool& ascii) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  unsigned high = 0;
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control)));
    high |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (stops != 0) {
      ascii = ascii && high == 0;
      return p + __builtin_ctz(stops);
    }
    p += 16;
  }
  ascii = ascii && high == 0;
#endif
  for (; p < end && !kStringStops[*p]; ++p) {
    if (*p >= 0x80) ascii = false;
  }
  return p;
}

inline bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

inline int hex_value(std::uint8_t c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a JSON number (or NaN and infinity token) as a double; false
// when its magnitude is past the largest double.
inline bool to_double(std::string_view text, double& out) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), out);
  if (parsed.ec != std::errc::result_out_of_range) return true;
  // Out of range either way: strtod tells an underflow (to zero or a
  // subnormal) from an overflow.
  out = std::strtod(std::string(text).c_str(), nullptr);
  return !std::isinf(out);
}

// Reads lines into a sink, one at a time; after a failure, no more.
template <class Target>
class Lines {
 public:
  using Slot = typename Target::Slot;
  enum class Outcome { Blank, Record, Failed };

  // The values of each record go to `record` (a struct).
  Lines(Target& sink, Slot& record) : sink_(sink), record_(record) {}

  // The line from `begin` to `end`, where its line feed is when `fed`.
  Outcome read(const std::uint8_t* begin, const std::uint8_t* end, bool fed) {
    p_ = begin;
    end_ = end;
    fed_ = fed;
    skip_blanks();
    if (p_ == end_) return Outcome::Blank;
    // The rules of LineCheck name these failures.
    if (*p_ != '{') return broken("a line must hold a JSON object");
    if (static_cast<std::size_t>(end - begin) > kMaxLineBytes) return broken("the line is too long");
    if (!value(&record_, 0)) return Outcome::Failed;
    skip_blanks();
    if (p_ != end_) return broken("The document root must not be followed by other values.");
    return sink_.end_line() ? Outcome::Record : Outcome::Failed;
  }

  // Why the last line failed, in Arrow's words.
  const std::string& failure() const { return sink_.failure; }

 private:
  std::uint8_t peek() const { return p_ < end_ ? *p_ : 0; }

  void skip_blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  Outcome broken(std::string_view why) {
    sink_.fail(why);
    return Outcome::Failed;
  }
  bool fail(std::string_view why) { return sink_.fail(why); }

  // A value into `slot`, or checked and dropped without one; inside `depth`
  // arrays and objects.
  bool value(Slot* slot, std::size_t depth) {
    switch (peek()) {
      case '{': return object(slot, depth + 1);
      case '[': return array(slot, depth + 1);
      case '"': {
        std::string_view text;
        return string(text) && (slot == nullptr || sink_.string(*slot, text));
      }
      case 't': return literal("true") && (slot == nullptr || sink_.boolean(*slot, true));
      case 'f': return literal("false") && (slot == nullptr || sink_.boolean(*slot, false));
      case 'n': return literal("null") && (slot == nullptr || sink_.null(*slot));
      default: return number(slot);
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return fail("Invalid value.");
    }
    p_ += word.size();
    return true;
  }

  bool object(Slot* slot, std::size_t depth) {
    if (depth > kMaxNesting) return fail("the line nests too deep");
    if (slot != nullptr && !sink_.object(*slot)) return false;
    ++p_;
    skip_blanks();
    if (peek() == '}') {
      ++p_;
      return slot == nullptr || sink_.end_object(*slot);
    }
    for (;;) {
      if (peek() != '"') return fail("Missing a name for object member.");
      std::string_view name;
      if (!string(name)) return false;
      Slot* field = nullptr;
      if (slot != nullptr && !sink_.member(*slot, name, field)) return false;
      skip_blanks();
      if (peek() != ':') return fail("Missing a colon after a name of object member.");
      ++p_;
      skip_blanks();
      if (!value(field, depth)) return false;
      const After after = separator('}', "Missing a comma or '}' after an object member.");
      if (after != After::More) return after == After::Closed && (slot == nullptr || sink_.end_object(*slot));
    }
  }

  bool array(Slot* slot, std::size_t depth) {
    if (depth > kMaxNesting) return fail("the line nests too deep");
    Slot* item = nullptr;
    if (slot != nullptr && !sink_.array(*slot, item)) return false;
    ++p_;
    skip_blanks();
    if (peek() == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(item, depth)) return false;
      const After after = separator(']', "Missing a comma or ']' after an array element.");
      if (after != After::More) return after == After::Closed;
    }
  }

  enum class After { More, Closed, Failed };

  // After a member or an element: a comma, or the bracket that closes them.
  After separator(std::uint8_t close, std::string_view missing) {
    skip_blanks();
    if (peek() == ',') {
      ++p_;
      skip_blanks();
      return After::More;
    }
    if (peek() == close) {
      ++p_;
      return After::Closed;
    }
    fail(missing);
    return After::Failed;
  }

  // JSON numbers and the tokens NaN, Inf and Infinity (after an optional
  // minus). A number past the largest double fails in any column, and so
  // when no column takes it.
  bool number(Slot* slot) {
    const std::uint8_t* begin = p_;
    bool integral = true;
    bool scaled = false;           // has an exponent
    std::size_t whole_digits = 0;  // before the fraction
    if (peek() == '-') ++p_;
    if (peek() == '0') {
      ++p_;
    } else if (is_digit(peek())) {
      const std::uint8_t* first = p_;
      while (is_digit(peek())) ++p_;
      whole_digits = static_cast<std::size_t>(p_ - first);
    } else if (peek() == 'N') {
      if (!literal("NaN")) return false;
      integral = false;
    } else if (peek() == 'I') {
      if (!literal("Inf")) return false;
      if (peek() == 'i' && !literal("inity")) return false;
      integral = false;
    } else {
      return fail("Invalid value.");
    }
    if (integral) {
      if (peek() == '.') {
        ++p_;
        if (!is_digit(peek())) return fail("Miss fraction part in number.");
        while (is_digit(peek())) ++p_;
        integral = false;
      }
      if (peek() == 'e' || peek() == 'E') {
        ++p_;
        if (peek() == '+' || peek() == '-') ++p_;
        if (!is_digit(peek())) return fail("Miss exponent in number.");
        while (is_digit(peek())) ++p_;
        integral = false;
        scaled = true;
      }
    }
    const std::string_view text(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(p_ - begin));
    // Without an exponent, a number of at most 308 whole digits (JSON has no
    // leading zeros) is below 1e308, within range; any other is converted
    // and compared with the largest double.
    double real = 0;
    if ((scaled || whole_digits > 308) && !to_double(text, real)) {
      return fail("Number too big to be stored in double.");
    }
    return slot == nullptr || sink_.number(*slot, text, integral);
  }

  // At a quotation mark: the text of the string, unescaped.
  bool string(std::string_view& text) {
    const std::uint8_t* begin = ++p_;
    bool ascii = true;
    const std::uint8_t* stop = string_stop(begin, end_, ascii);
    if (stop < end_ && *stop == '"') {  // no escapes
      p_ = stop + 1;
      text = std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(stop - begin));
      return ascii || valid_utf8(text);
    }
    unescaped_.assign(begin, stop);
    p_ = stop;
    for (;;) {
      if (p_ == end_ || *p_ == 0) {
        // The line feed ending the line is a control character in the string.
        return fail(p_ == end_ && fed_ ? "Invalid encoding in string." : "Missing a closing quotation mark in string.");
      }
      if (*p_ == '"') break;
      if (*p_ == '\\') {
        if (!escape()) return false;
      } else if (*p_ < 0x20) {
        return fail("Invalid encoding in string.");
      } else {
        stop = string_stop(p_, end_, ascii);
        unescaped_.append(p_, stop);
        p_ = stop;
      }
    }
    ++p_;
    text = unescaped_;
    return ascii || valid_utf8(text);
  }

  bool valid_utf8(std::string_view text) {
    if (arrow::util::ValidateUTF8(reinterpret_cast<const std::uint8_t*>(text.data()),
                                  static_cast<int64_t>(text.size()))) {
      return true;
    }
    return fail("Invalid encoding in string.");  // LineCheck names the byte
  }

  // At a backslash.
  bool escape() {
    ++p_;
    char plain = 0;
    switch (peek()) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        ++p_;
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xD800 && code <= 0xDFFF) {
          std::uint32_t low = 0;
          if (code > 0xDBFF || end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            return fail("The surrogate pair in string is invalid.");
          }
          p_ += 2;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("The surrogate pair in string is invalid.");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        qv_common::text::append_utf8(unescaped_, code);
        return true;
      }
      default: return fail("Invalid escape character in string.");
    }
    unescaped_ += plain;
    ++p_;
    return true;
  }

  bool hex4(std::uint32_t& code) {
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(peek());
      if (digit < 0) return fail("Incorrect hex digit after \\u escape in string.");
      code = code * 16 + static_cast<std::uint32_t>(digit);
      ++p_;
    }
    return true;
  }

  Target& sink_;
  Slot& record_;
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;  // of the line
  bool fed_ = false;                   // a line feed is at end_
  std::string unescaped_;              // a string that holds escapes
};

}  // namespace qv_zederud::ruzezivadev2::format::ndjson::grammar
