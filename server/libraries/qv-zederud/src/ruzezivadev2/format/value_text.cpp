/*
 * Turns the values of Arrow columns into the text of CSV fields and JSON values. make picks a
 * ValueText for a column by its type, first building those of list elements, map keys and items,
 * struct fields, union members, dictionary values and extension storage; put(i, out) then appends
 * the text of row i to a shared string and reports a value, a null left for the caller to spell,
 * or a JSON string that is not UTF-8. List, map and struct children are always made in JSON style,
 * whatever the column's style. Dates, times, decimals and JSON strings are written by hand, with a
 * cached day text and word-at-a-time scanning.
 */
#include "ruzezivadev2/format/value_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include <arrow/array.h>
#include <arrow/extension_type.h>
#include <arrow/record_batch.h>
#include <arrow/util/decimal.h>
#include <arrow/util/float16.h>
#include <fmt/format.h>

#include "qv_common/base64.h"
#include "ruzezivadev2/format/names.h"

namespace qv_zederud::ruzezivadev2::format {
namespace {

using arrow::Array;

// Appends the text from `begin` to `end` by its length: the append of two
// pointers is a general replace, several times slower on short texts.
void append(const char* begin, const char* end, std::string& out) {
  out.append(begin, static_cast<std::size_t>(end - begin));
}

template <class T>
void put_integer(T value, std::string& out) {
  // 24 bytes hold any 64-bit integer, whose longest text is 20 characters (a minus and 19 digits,
  // or 20 digits unsigned).
  char buf[24];
  append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr, out);
}

// JSON has no number for NaN and the infinities: there they are null, as
// JavaScript's JSON.stringify writes them.
template <class F>
void put_float(F value, bool json, std::string& out) {
  // JSON is tested first so that it never gets NaN or Infinity; CSV spells them out, with a sign
  // only on negative infinity.
  if (json && !std::isfinite(value)) {
    out += "null";
  } else if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
  } else {
    char buf[32];
    // Without a format, to_chars gives the shortest text that reads back to the same value, plain
    // or with an exponent: 3.0 gives "3" and then "3.0", -0.0 gives "-0.0", and "1e+20" is left as
    // it is.
    char* end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    append(buf, end, out);
    // An integral value keeps a fraction, so that it reads back as floating
    // point (and -0.0 keeps its sign).
    if (std::find_if(buf, end, [](char c) { return c == '.' || c == 'e'; }) == end) out += ".0";
  }
}

// "00" to "99".
constexpr std::array<char, 200> kDigitPairs = [] {
  // Entries 2i and 2i+1 are the tens and units digit of i, so 7 gives "07".
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes `value` in exactly `width` digits, with leading zeros; returns the end.
char* write_padded(std::uint64_t value, int width, char* p) {
  // Fills from the right, two digits per step from the pair table and one last digit when width is
  // odd: 2024 in 4 gives "2024", 5 in 3 gives "005". Digits beyond width are dropped (123 in 2
  // gives "23"), so years over 9999 and hours over 99 go to to_chars instead.
  char* end = p + width;
  char* q = end;
  for (; width >= 2; width -= 2) {
    q -= 2;
    std::memcpy(q, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (width == 1) *--q = static_cast<char>('0' + value % 10);
  return end;
}

// Rounds down, not toward zero: floor_div(-1, 86400) is -1 where -1 / 86400 is 0, so instants
// before 1970 fall on the day before with a non-negative time of day; b must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The proleptic Gregorian date `days` after 1970-01-01, as YYYY-MM-DD; years
// outside 0000-9999 get a sign or more digits.
char* write_date(std::int64_t days, char* p) {
  // Counts days from 0000-03-01, 719468 days before 1970-01-01, so a leap day ends its year, in
  // 400-year eras of 146097 days: doe is the day in the era, yoe the year in it, doy the day from
  // March 1, mp the month from March. Day 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, so
  // day 1, month 1 and year 369 + 1600 + 1, 1970-01-01.
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const auto doe = static_cast<std::uint32_t>(days - era * 146097);
  const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint32_t mp = (5 * doy + 2) / 153;
  const std::uint32_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint32_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0) *p++ = '-';
  // Negating through unsigned keeps the most negative year from overflowing; year 0 is "0000",
  // year -1 "-0001", and a year past 9999 gets all its digits.
  const std::uint64_t magnitude = year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
  p = magnitude > 9999 ? std::to_chars(p, p + 20, magnitude).ptr : write_padded(magnitude, 4, p);
  *p++ = '-';
  p = write_padded(month, 2, p);
  *p++ = '-';
  return write_padded(day, 2, p);
}

struct Ticks {
  std::int64_t per_second;
  int digits;
};

// Ticks per second and fraction digits of a unit; NANO, and any value outside the switch, gives
// nanoseconds.
Ticks ticks_of(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return {1, 0};
    case arrow::TimeUnit::MILLI: return {1000, 3};
    case arrow::TimeUnit::MICRO: return {1000000, 6};
    case arrow::TimeUnit::NANO: break;
  }
  return {1000000000, 9};
}

// HH:MM:SS and the fraction digits; hours past 99 get more digits.
char* write_clock(std::uint64_t seconds, std::uint64_t fraction, int digits, char* p) {
  // 3723 seconds with fraction 5 at 3 digits gives "01:02:03.005"; hours are not wrapped at 24.
  const std::uint64_t hours = seconds / 3600;
  p = hours > 99 ? std::to_chars(p, p + 20, hours).ptr : write_padded(hours, 2, p);
  *p++ = ':';
  p = write_padded(seconds / 60 % 60, 2, p);
  *p++ = ':';
  p = write_padded(seconds % 60, 2, p);
  if (digits > 0) {
    *p++ = '.';
    p = write_padded(fraction, digits, p);
  }
  return p;
}

// Room for any date, time or timestamp text.
using TemporalBuffer = std::array<char, 80>;

// The text of the day written last: the dates and timestamps of a column
// often fall on the same day row after row, and the calendar costs more than
// the copy.
class LastDay {
 public:
  char* write(std::int64_t days, char* p) {
    // length_ is 0 only before the first write, which keeps the initial days_ of 0 from matching
    // 1970-01-01 while no text is held yet.
    if (days != days_ || length_ == 0) {
      days_ = days;
      length_ = static_cast<std::size_t>(write_date(days, text_.data()) - text_.data());
    }
    std::memcpy(p, text_.data(), length_);
    return p + length_;
  }

 private:
  std::int64_t days_ = 0;
  std::array<char, 32> text_{};  // a sign, 20 digits of year, "-MM-DD"
  std::size_t length_ = 0;
};

void put_date(std::int64_t days, LastDay& day, std::string& out) {
  TemporalBuffer buf;
  append(buf.data(), day.write(days, buf.data()), out);
}

// A time of day (a negative one, which no valid column holds, with a sign).
void put_time(std::int64_t value, Ticks ticks, std::string& out) {
  // The magnitude goes through unsigned so the most negative value has one; 45296789 milliseconds
  // is 45296 seconds and 789, written "12:34:56.789".
  TemporalBuffer buf;
  char* p = buf.data();
  if (value < 0) *p++ = '-';
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const auto per_second = static_cast<std::uint64_t>(ticks.per_second);
  append(buf.data(), write_clock(magnitude / per_second, magnitude % per_second, ticks.digits, p), out);
}

void put_timestamp(std::int64_t value, Ticks ticks, bool zoned, LastDay& day, std::string& out) {
  // Both divisions round down, so the clock part is never negative: -1 ms gives seconds -1 and
  // days -1, then 86399 seconds of the day and fraction 999, "1969-12-31T23:59:59.999". A zoned
  // value gets kUtcOffset after its clock whatever zone its type names; the text target casts
  // every zone to that offset first.
  const std::int64_t seconds = floor_div(value, ticks.per_second);
  const std::int64_t days = floor_div(seconds, 86400);
  TemporalBuffer buf;
  char* p = day.write(days, buf.data());
  *p++ = 'T';
  p = write_clock(static_cast<std::uint64_t>(seconds - days * 86400),
                  static_cast<std::uint64_t>(value - seconds * ticks.per_second), ticks.digits, p);
  if (zoned) {
    std::memcpy(p, kUtcOffset.data(), kUtcOffset.size());
    p += kUtcOffset.size();
  }
  append(buf.data(), p, out);
}

// A decimal from the digits of its unscaled magnitude.
void put_scaled(bool negative, std::string_view digits, std::int32_t scale, std::string& out) {
  // No "-0" appears, as the sign is skipped on zero. Digits "12345" give "123.45" at scale 2,
  // "0.0012345" at scale 7 and "12345000" at scale -3; zero stays "0" at a negative scale and
  // gives "0.00" at scale 2.
  if (negative && digits != "0") out.push_back('-');
  if (scale <= 0) {
    out += digits;
    if (digits != "0") out.append(static_cast<std::size_t>(-static_cast<std::int64_t>(scale)), '0');
    return;
  }
  const auto fraction = static_cast<std::size_t>(scale);
  if (digits.size() > fraction) {
    out.append(digits.substr(0, digits.size() - fraction));
    out.push_back('.');
    out.append(digits.substr(digits.size() - fraction));
  } else {
    out += "0.";
    out.append(fraction - digits.size(), '0');
    out += digits;
  }
}

// The digits of a 128-bit magnitude, written at the end of `buf`.
std::string_view digits_of(unsigned __int128 value, std::array<char, 48>& buf) {
  // 10^19 is the largest power of ten below 2^64, so the value is cut into 19-digit chunks from
  // the low end, each written with its leading zeros, and the top chunk without; the do-while
  // writes "0" for zero. 2^128 - 1 has 39 digits, within the 48 bytes.
  constexpr std::uint64_t kChunk = 10000000000000000000ULL;  // 10^19
  char* end = buf.data() + buf.size();
  char* p = end;
  while (value >= kChunk) {
    auto low = static_cast<std::uint64_t>(value % kChunk);
    value /= kChunk;
    for (int i = 0; i < 19; ++i) {
      *--p = static_cast<char>('0' + low % 10);
      low /= 10;
    }
  }
  auto high = static_cast<std::uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + high % 10);
    high /= 10;
  } while (high != 0);
  return {p, static_cast<std::size_t>(end - p)};
}

void put_base64(std::string_view bytes, std::string& out) { out += qv_common::base64::encode_padded(bytes); }

// Which bytes of a JSON string need more than a copy: the quote, the
// backslash, control characters and the start of every multi-byte sequence.
constexpr std::array<bool, 256> kJsonSpecial = [] {
  std::array<bool, 256> special{};
  for (int c = 0; c < 256; ++c) special[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return special;
}();

// The first byte from `p` on that kJsonSpecial holds, or `end`: eight bytes
// at a time while none is one.
const unsigned char* next_json_special(const unsigned char* p, const unsigned char* end) {
  // memcpy reads the word at any alignment. The word loop only skips words that pass all four
  // tests, and the byte loop then checks each byte against kJsonSpecial, finding the exact place
  // or running out the last fewer than 8 bytes.
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ULL) != 0 || has_byte_below(word, 0x20) || has_byte(word, byte_word('"')) ||
        has_byte(word, byte_word('\\')))
      break;
  }
  while (p < end && !kJsonSpecial[*p]) ++p;
  return p;
}

// The length of the UTF-8 sequence at `p` (well-formed per the Unicode
// standard: no overlong forms, surrogates or values past U+10FFFF), or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes, give 0. The narrowed second-byte
  // ranges shut out what the standard forbids: after E0 only A0 to BF (overlong three-byte forms),
  // after ED only 80 to 9F (surrogates), after F0 only 90 to BF (overlong four-byte forms), after
  // F4 only 80 to 8F (past U+10FFFF). A sequence cut off by end gives 0; C3 A9 gives 2, ED A0 80
  // gives 0.
  const unsigned char c = *p;
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

template <class ArrayT>
class Typed : public ValueText {
 public:
  // keep_ is declared before a_, so it is set first and holds the array that a_ refers to for the
  // object's whole life; the cast relies on make pairing each type id with its array class.
  explicit Typed(std::shared_ptr<Array> array) : keep_(std::move(array)), a_(static_cast<const ArrayT&>(*keep_)) {}

 protected:
  std::shared_ptr<Array> keep_;
  const ArrayT& a_;
};

class NullText final : public ValueText {
 public:
  // Every row of a null column is null.
  Put put(std::int64_t, std::string&) const override { return Put::Null; }
};

class BoolText final : public Typed<arrow::BooleanArray> {
 public:
  using Typed::Typed;
  Put put(std::int64_t i, std::string& out) const override {
    if (a_.IsNull(i)) return Put::Null;
    out += a_.Value(i) ? "true" : "false";
    return Put::Value;
  }
};

template <class ArrowType>
class IntegerText final : public Typed<arrow::NumericArray<ArrowType>> {
 public:
  using Typed<arrow::NumericArray<ArrowType>>::Typed;
  Put put(std::int64_t i, std::string& out) const override {
    if (this->a_.IsNull(i)) return Put::Null;
    put_integer(this->a_.Value(i), out);
    return Put::Value;
  }
};

template <class ArrayT>
class FloatText final : public Typed<ArrayT> {
 public:
  FloatText(std::shared_ptr<Array> array, bool json) : Typed<ArrayT>(std::move(array)), json_(json) {}
  // A half float is widened to float and printed as the shortest float text.
  Put put(std::int64_t i, std::string& out) const override {
    if (this->a_.IsNull(i)) return Put::Null;
    if constexpr (std::is_same_v<ArrayT, arrow::HalfFloatArray>) {
      put_float(arrow::util::Float16::FromBits(this->a_.Value(i)).ToFloat(), json_, out);
    } else {
      put_float(this->a_.Value(i), json_, out);
    }
    return Put::Value;
  }

 private:
  bool json_;
};

template <class ArrayT>
class DecimalText final : public Typed<ArrayT> {
 public:
  explicit DecimalText(std::shared_ptr<Array> array)
      : Typed<ArrayT>(std::move(array)), scale_(static_cast<const arrow::DecimalType&>(*this->a_.type()).scale()) {}

  Put put(std::int64_t i, std::string& out) const override {
    if (this->a_.IsNull(i)) return Put::Null;
    const std::uint8_t* bytes = this->a_.GetValue(i);
    // Decimal256 goes through the library's integer string and its minus sign; narrower decimals
    // are widened to __int128, Decimal128 from its two 64-bit halves, so every width reaches
    // put_scaled as a sign and the digits of the magnitude.
    if constexpr (std::is_same_v<ArrayT, arrow::Decimal256Array>) {
      const std::string text = arrow::Decimal256(bytes).ToIntegerString();
      const bool negative = text[0] == '-';
      put_scaled(negative, std::string_view(text).substr(negative ? 1 : 0), scale_, out);
    } else {
      __int128 value;
      if constexpr (std::is_same_v<ArrayT, arrow::Decimal128Array>) {
        const arrow::Decimal128 d(bytes);
        value = static_cast<__int128>((static_cast<unsigned __int128>(d.high_bits()) << 64) | d.low_bits());
      } else if constexpr (std::is_same_v<ArrayT, arrow::Decimal64Array>) {
        std::int64_t v;
        std::memcpy(&v, bytes, sizeof v);
        value = v;
      } else {
        std::int32_t v;
        std::memcpy(&v, bytes, sizeof v);
        value = v;
      }
      const bool negative = value < 0;
      const auto bits = static_cast<unsigned __int128>(value);
      // Unsigned negation gives the most negative value a magnitude, where negating the signed
      // value would overflow.
      const auto magnitude = negative ? 0 - bits : bits;
      std::array<char, 48> buf;
      put_scaled(negative, digits_of(magnitude, buf), scale_, out);
    }
    return Put::Value;
  }

 private:
  std::int32_t scale_;
};

// Dates, times and timestamps: JSON strings, bare CSV text.
template <class ArrayT>
class TemporalText final : public Typed<ArrayT> {
 public:
  // Dates keep the default ticks, which they never use; a timestamp counts as zoned when its type
  // names any zone.
  TemporalText(std::shared_ptr<Array> array, bool quoted) : Typed<ArrayT>(std::move(array)), quoted_(quoted) {
    const auto& type = *this->a_.type();
    if constexpr (std::is_same_v<ArrayT, arrow::TimestampArray>) {
      const auto& ts = static_cast<const arrow::TimestampType&>(type);
      ticks_ = ticks_of(ts.unit());
      zoned_ = !ts.timezone().empty();
    } else if constexpr (std::is_same_v<ArrayT, arrow::Time32Array> || std::is_same_v<ArrayT, arrow::Time64Array>) {
      ticks_ = ticks_of(static_cast<const arrow::TimeType&>(type).unit());
    }
  }

  Put put(std::int64_t i, std::string& out) const override {
    if (this->a_.IsNull(i)) return Put::Null;
    // JSON style quotes dates, times and timestamps; CSV leaves them bare.
    if (quoted_) out.push_back('"');
    const std::int64_t value = this->a_.Value(i);
    if constexpr (std::is_same_v<ArrayT, arrow::Date32Array>) {
      put_date(value, day_, out);
    } else if constexpr (std::is_same_v<ArrayT, arrow::Date64Array>) {
      // Date64 milliseconds round down to days, so -1 becomes day -1, 1969-12-31.
      put_date(floor_div(value, 86400000), day_, out);
    } else if constexpr (std::is_same_v<ArrayT, arrow::TimestampArray>) {
      put_timestamp(value, ticks_, zoned_, day_, out);
    } else {
      put_time(value, ticks_, out);
    }
    if (quoted_) out.push_back('"');
    return Put::Value;
  }

 private:
  bool quoted_;
  Ticks ticks_{1, 0};
  bool zoned_ = false;
  // A column's text is made by one thread at a time.
  mutable LastDay day_;
};

template <class ArrayT>
class StringText final : public Typed<ArrayT> {
 public:
  StringText(std::shared_ptr<Array> array, bool json) : Typed<ArrayT>(std::move(array)), json_(json) {}
  Put put(std::int64_t i, std::string& out) const override {
    // CSV style copies the bytes as they are; JSON style escapes them and reports BadText when
    // they are not well-formed UTF-8.
    if (this->a_.IsNull(i)) return Put::Null;
    const std::string_view text = this->a_.GetView(i);
    if (!json_) {
      out += text;
      return Put::Value;
    }
    return put_json_string(text, out) ? Put::Value : Put::BadText;
  }

 private:
  bool json_;
};

template <class ArrayT>
class BinaryText final : public Typed<ArrayT> {
 public:
  BinaryText(std::shared_ptr<Array> array, bool quoted) : Typed<ArrayT>(std::move(array)), quoted_(quoted) {}
  Put put(std::int64_t i, std::string& out) const override {
    // Binary values of every kind, fixed-size included, are padded base64, quoted in JSON style.
    if (this->a_.IsNull(i)) return Put::Null;
    if (quoted_) out.push_back('"');
    put_base64(this->a_.GetView(i), out);
    if (quoted_) out.push_back('"');
    return Put::Value;
  }

 private:
  bool quoted_;
};

class UuidText final : public Typed<arrow::FixedSizeBinaryArray> {
 public:
  // Built over the extension's storage array, from which each value's 16 bytes are read.
  UuidText(std::shared_ptr<Array> storage, bool quoted) : Typed(std::move(storage)), quoted_(quoted) {}
  Put put(std::int64_t i, std::string& out) const override {
    if (a_.IsNull(i)) return Put::Null;
    if (quoted_) out.push_back('"');
    put_uuid(a_.GetValue(i), out);
    if (quoted_) out.push_back('"');
    return Put::Value;
  }

 private:
  bool quoted_;
};

template <class ArrayT>
class ListText final : public Typed<ArrayT> {
 public:
  ListText(std::shared_ptr<Array> array, std::unique_ptr<ValueText> element)
      : Typed<ArrayT>(std::move(array)), element_(std::move(element)) {}
  Put put(std::int64_t i, std::string& out) const override {
    if (this->a_.IsNull(i)) return Put::Null;
    out.push_back('[');
    // Offsets index the child values array, on which element_ was built, so j is a row of the
    // child; a null element is spelled null and BadText ends the list at once.
    const std::int64_t begin = this->a_.value_offset(i), end = begin + this->a_.value_length(i);
    for (std::int64_t j = begin; j < end; ++j) {
      if (j != begin) out.push_back(',');
      const Put put = element_->put(j, out);
      if (put == Put::BadText) return put;
      if (put == Put::Null) out += "null";
    }
    out.push_back(']');
    return Put::Value;
  }

 private:
  std::unique_ptr<ValueText> element_;
};

class MapText final : public Typed<arrow::MapArray> {
 public:
  // Text keys make an object; any other keys an array of key-value objects.
  MapText(std::shared_ptr<Array> array, std::unique_ptr<ValueText> keys, std::unique_ptr<ValueText> items, bool object)
      : Typed(std::move(array)), keys_(std::move(keys)), items_(std::move(items)), object_(object) {}

  Put put(std::int64_t i, std::string& out) const override {
    if (a_.IsNull(i)) return Put::Null;
    // Text keys give {"k":v,...}; other keys give [{"key":k,"value":v},...], since JSON object
    // keys must be strings, so a map<int32, string> holding 1 to "a" becomes
    // [{"key":1,"value":"a"}].
    out.push_back(object_ ? '{' : '[');
    const std::int64_t begin = a_.value_offset(i), end = begin + a_.value_length(i);
    for (std::int64_t j = begin; j < end; ++j) {
      if (j != begin) out.push_back(',');
      if (!object_) out += "{\"key\":";
      Put put = keys_->put(j, out);
      if (put == Put::BadText) return put;
      if (put == Put::Null) out += "null";
      out += object_ ? ":" : ",\"value\":";
      put = items_->put(j, out);
      if (put == Put::BadText) return put;
      if (put == Put::Null) out += "null";
      if (!object_) out.push_back('}');
    }
    out.push_back(object_ ? '}' : ']');
    return Put::Value;
  }

 private:
  std::unique_ptr<ValueText> keys_;
  std::unique_ptr<ValueText> items_;
  bool object_;
};

class StructText final : public Typed<arrow::StructArray> {
 public:
  // `keys` holds each field's name as a JSON string followed by a colon.
  StructText(std::shared_ptr<Array> array, std::vector<std::string> keys, ColumnTexts fields)
      : Typed(std::move(array)), keys_(std::move(keys)), fields_(std::move(fields)) {}

  Put put(std::int64_t i, std::string& out) const override {
    if (a_.IsNull(i)) return Put::Null;
    // put_object drops null fields; the index of a bad field is not needed here.
    std::size_t bad;
    return put_object(keys_, fields_, i, out, bad);
  }

 private:
  std::vector<std::string> keys_;
  ColumnTexts fields_;
};

// The value of the member each row selects.
class UnionText final : public Typed<arrow::UnionArray> {
 public:
  UnionText(std::shared_ptr<Array> array, ColumnTexts members)
      : Typed(std::move(array)), members_(std::move(members)) {}
  Put put(std::int64_t i, std::string& out) const override {
    // The union's own nulls are not checked; the member's put decides. child_id maps the row's
    // type code to its child; a sparse union's children are as long as the union, so row i is read
    // there, and a dense one's row comes from its offsets.
    const int member = a_.child_id(i);
    const std::int64_t row =
        a_.mode() == arrow::UnionMode::DENSE ? static_cast<const arrow::DenseUnionArray&>(a_).value_offset(i) : i;
    return members_[static_cast<std::size_t>(member)]->put(row, out);
  }

 private:
  ColumnTexts members_;
};

class DictionaryText final : public Typed<arrow::DictionaryArray> {
 public:
  DictionaryText(std::shared_ptr<Array> array, std::unique_ptr<ValueText> values)
      : Typed(std::move(array)), values_(std::move(values)) {}
  Put put(std::int64_t i, std::string& out) const override {
    if (a_.IsNull(i)) return Put::Null;
    // The index picks the row of the dictionary, on which values_ was built.
    return values_->put(a_.GetValueIndex(i), out);
  }

 private:
  std::unique_ptr<ValueText> values_;
};

// Declared ahead because list_text calls it and it calls list_text.
Result<std::unique_ptr<ValueText>> make(const std::shared_ptr<Array>& a, TextStyle style);

template <class T, class... Args>
std::unique_ptr<ValueText> made(Args&&... args) {
  return std::make_unique<T>(std::forward<Args>(args)...);
}

bool is_text(arrow::Type::type id) {
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW;
}

template <class ArrayT>
Result<std::unique_ptr<ValueText>> list_text(const std::shared_ptr<Array>& a) {
  QV_TRY(auto element, make(static_cast<const ArrayT&>(*a).values(), TextStyle::Json));
  return made<ListText<ArrayT>>(a, std::move(element));
}

Result<std::unique_ptr<ValueText>> make(const std::shared_ptr<Array>& a, TextStyle style) {
  using arrow::Type;
  const bool json = style == TextStyle::Json;
  switch (a->type_id()) {
    case Type::NA: return made<NullText>();
    case Type::BOOL: return made<BoolText>(a);
    case Type::INT8: return made<IntegerText<arrow::Int8Type>>(a);
    case Type::INT16: return made<IntegerText<arrow::Int16Type>>(a);
    case Type::INT32: return made<IntegerText<arrow::Int32Type>>(a);
    case Type::INT64: return made<IntegerText<arrow::Int64Type>>(a);
    case Type::UINT8: return made<IntegerText<arrow::UInt8Type>>(a);
    case Type::UINT16: return made<IntegerText<arrow::UInt16Type>>(a);
    case Type::UINT32: return made<IntegerText<arrow::UInt32Type>>(a);
    case Type::UINT64: return made<IntegerText<arrow::UInt64Type>>(a);
    case Type::HALF_FLOAT: return made<FloatText<arrow::HalfFloatArray>>(a, json);
    case Type::FLOAT: return made<FloatText<arrow::FloatArray>>(a, json);
    case Type::DOUBLE: return made<FloatText<arrow::DoubleArray>>(a, json);
    case Type::DECIMAL32: return made<DecimalText<arrow::Decimal32Array>>(a);
    case Type::DECIMAL64: return made<DecimalText<arrow::Decimal64Array>>(a);
    case Type::DECIMAL128: return made<DecimalText<arrow::Decimal128Array>>(a);
    case Type::DECIMAL256: return made<DecimalText<arrow::Decimal256Array>>(a);
    case Type::DATE32: return made<TemporalText<arrow::Date32Array>>(a, json);
    case Type::DATE64: return made<TemporalText<arrow::Date64Array>>(a, json);
    case Type::TIME32: return made<TemporalText<arrow::Time32Array>>(a, json);
    case Type::TIME64: return made<TemporalText<arrow::Time64Array>>(a, json);
    case Type::TIMESTAMP: return made<TemporalText<arrow::TimestampArray>>(a, json);
    // A duration is written as its bare count of its unit, with no unit named.
    case Type::DURATION: return made<IntegerText<arrow::DurationType>>(a);
    case Type::STRING: return made<StringText<arrow::StringArray>>(a, json);
    case Type::LARGE_STRING: return made<StringText<arrow::LargeStringArray>>(a, json);
    case Type::STRING_VIEW: return made<StringText<arrow::StringViewArray>>(a, json);
    // For binary, json only decides the quotes.
    case Type::BINARY: return made<BinaryText<arrow::BinaryArray>>(a, json);
    case Type::LARGE_BINARY: return made<BinaryText<arrow::LargeBinaryArray>>(a, json);
    case Type::BINARY_VIEW: return made<BinaryText<arrow::BinaryViewArray>>(a, json);
    case Type::FIXED_SIZE_BINARY: return made<BinaryText<arrow::FixedSizeBinaryArray>>(a, json);
    case Type::LIST: return list_text<arrow::ListArray>(a);
    case Type::LARGE_LIST: return list_text<arrow::LargeListArray>(a);
    case Type::FIXED_SIZE_LIST: return list_text<arrow::FixedSizeListArray>(a);
    case Type::MAP: {
      const auto& map = static_cast<const arrow::MapArray&>(*a);
      QV_TRY(auto keys, make(map.keys(), TextStyle::Json));
      QV_TRY(auto items, make(map.items(), TextStyle::Json));
      // Only string key types make an object.
      return made<MapText>(a, std::move(keys), std::move(items), is_text(map.keys()->type_id()));
    }
    case Type::STRUCT: {
      const auto& st = static_cast<const arrow::StructArray&>(*a);
      QV_TRY(auto keys, json_keys(st.struct_type()->fields()));
      ColumnTexts fields;
      for (int k = 0; k < st.num_fields(); ++k) {
        QV_TRY(auto field, make(st.field(k), TextStyle::Json));
        fields.push_back(std::move(field));
      }
      return made<StructText>(a, std::move(keys), std::move(fields));
    }
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const auto& un = static_cast<const arrow::UnionArray&>(*a);
      ColumnTexts members;
      for (int k = 0; k < un.num_fields(); ++k) {
        // Union members and dictionary values keep the column's style, as each row is still a
        // single value of that column.
        QV_TRY(auto member, make(un.field(k), style));
        members.push_back(std::move(member));
      }
      return made<UnionText>(a, std::move(members));
    }
    case Type::DICTIONARY: {
      QV_TRY(auto values, make(static_cast<const arrow::DictionaryArray&>(*a).dictionary(), style));
      return made<DictionaryText>(a, std::move(values));
    }
    case Type::EXTENSION: {
      const auto& storage = static_cast<const arrow::ExtensionArray&>(*a).storage();
      // UUIDs get their hex form; any other extension is written as its storage, its own type
      // ignored.
      if (is_uuid(*a->type())) return made<UuidText>(storage, json);
      return make(storage, style);
    }
    default: break;
  }
  // Every type without a case, such as intervals, run-end encoded and list-view arrays, ends here.
  return TransporterError::Arrow{fmt::format("values of type {} have no text form", a->type()->ToString())};
}

}  // namespace

Result<std::unique_ptr<ValueText>> value_text(const std::shared_ptr<arrow::Array>& column, TextStyle style) {
  return make(column, style);
}

// True for booleans, numbers, decimals, dates, times, timestamps and durations, the types whose
// text is made here from the value rather than copied from it.
bool plain_text(const arrow::DataType& type) {
  using arrow::Type;
  switch (type.id()) {
    case Type::BOOL:
    case Type::INT8:
    case Type::INT16:
    case Type::INT32:
    case Type::INT64:
    case Type::UINT8:
    case Type::UINT16:
    case Type::UINT32:
    case Type::UINT64:
    case Type::HALF_FLOAT:
    case Type::FLOAT:
    case Type::DOUBLE:
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256:
    case Type::DATE32:
    case Type::DATE64:
    case Type::TIME32:
    case Type::TIME64:
    case Type::TIMESTAMP:
    case Type::DURATION: return true;
    default: return false;
  }
}

// The name as a JSON string with a colon after it, so a"b becomes "a\"b":; it fails only on a name
// that is not UTF-8.
Result<std::string> json_key(const std::string& name) {
  std::string key;
  if (!put_json_string(name, key)) return TransporterError::Arrow{"a field name is not valid UTF-8"};
  key.push_back(':');
  return key;
}

Result<std::vector<std::string>> json_keys(const arrow::FieldVector& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  // The names go through unique_names in field order before they are quoted, and put_object pairs
  // keys[k] with fields[k].
  for (const auto& field : fields) names.push_back(field->name());
  std::vector<std::string> keys;
  keys.reserve(fields.size());
  for (const auto& name : unique_names(std::move(names))) {
    QV_TRY(auto key, json_key(name));
    keys.push_back(std::move(key));
  }
  return keys;
}

Put put_object(const std::vector<std::string>& keys, const ColumnTexts& fields, std::int64_t row, std::string& out,
               std::size_t& bad) {
  // Each field's comma and key are written first and out is cut back to mark when its value is
  // null, so null fields vanish with their commas; first stays true until a field is kept, so that
  // one takes no comma. Fields a=1, b=null, c=2 give {"a":1,"c":2}; on BadText, bad names the
  // field.
  out.push_back('{');
  bool first = true;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::size_t mark = out.size();
    if (!first) out.push_back(',');
    out += keys[k];
    const Put put = fields[k]->put(row, out);
    if (put == Put::BadText) {
      bad = k;
      return put;
    }
    if (put == Put::Null) {
      out.resize(mark);
    } else {
      first = false;
    }
  }
  out.push_back('}');
  return Put::Value;
}

Result<ColumnTexts> column_texts(const arrow::RecordBatch& batch, TextStyle style) {
  ColumnTexts texts;
  for (int c = 0; c < batch.num_columns(); ++c) {
    // A failure is prefixed with the column's name; an Arrow error gives only its message, so it
    // is not wrapped twice.
    auto text = make(batch.column(c), style);
    if (!text.ok()) {
      const auto* arrow = text.error().as<TransporterError::Arrow>();
      return TransporterError::Arrow{fmt::format("column '{}': {}", batch.schema()->field(c)->name(),
                                                 arrow ? arrow->message : text.error().message())};
    }
    texts.push_back(std::move(text).value());
  }
  return texts;
}

TransporterError not_utf8(const arrow::RecordBatch& batch, int column, std::uint64_t row) {
  return TransporterError::Arrow{
      fmt::format("column '{}', row {}: text is not valid UTF-8", batch.schema()->field(column)->name(), row)};
}

bool is_uuid(const arrow::DataType& type) {
  if (type.id() != arrow::Type::EXTENSION) return false;
  const auto& extension = static_cast<const arrow::ExtensionType&>(type);
  // Only the "arrow.uuid" name with 16-byte fixed-size storage counts.
  const auto& storage = *extension.storage_type();
  return extension.extension_name() == "arrow.uuid" && storage.id() == arrow::Type::FIXED_SIZE_BINARY &&
         static_cast<const arrow::FixedSizeBinaryType&>(storage).byte_width() == 16;
}

void put_uuid(const std::uint8_t* bytes, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // 36 characters: 32 lowercase hex digits, high nibble first, with a dash before bytes 4, 6, 8
  // and 10 for groups of 8-4-4-4-12; the text is appended by its size, with no terminator.
  char text[36];
  char* p = text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[bytes[i] >> 4];
    *p++ = kHex[bytes[i] & 0xF];
  }
  out.append(text, sizeof text);
}

bool put_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* copied = p;
  while ((p = next_json_special(p, end)) < end) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t n = utf8_length(p, end);
      if (n == 0) return false;
      p += n;
      continue;
    }
    out.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(p - copied));
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out += "u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    copied = ++p;
  }
  out.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(end - copied));
  out.push_back('"');
  return true;
}

}  // namespace qv_zederud::ruzezivadev2::format
