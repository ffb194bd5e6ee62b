/*
 * Checks RFC 3339 parsing and formatting and the UTF-8 helpers from text.h. Parsed instants are
 * normalised to UTC and printed with Z and 0, 3, 6 or 9 fraction digits. Refusals must quote the
 * input. Leap seconds, the year range 0000 to 9999 and the full int64 range of Unix nanoseconds
 * are tested at their edges.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "qv_common/datetime.h"
#include "qv_common/text.h"

using namespace qv_common;

TEST(DateTime, ParsesRfc3339IntoUtc) {
  struct Case {
    const char* text;
    const char* utc;
  };
  // Lowercase t and z and a space separator are accepted, and offsets are applied: 02:00:00+02:00
  // becomes 00:00:00Z. More than nine fraction digits are reduced to nine.
  const Case cases[] = {
      {"2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"},
      {"2026-01-01t00:00:00z", "2026-01-01T00:00:00Z"},
      {"2026-01-01 02:00:00+02:00", "2026-01-01T00:00:00Z"},
      {"2025-12-31T23:30:00-00:30", "2026-01-01T00:00:00Z"},
      {"2026-03-01T00:00:00.5Z", "2026-03-01T00:00:00.500Z"},
      {"2026-03-01T00:00:00.000001Z", "2026-03-01T00:00:00.000001Z"},
      {"2026-03-01T00:00:00.123456789123Z", "2026-03-01T00:00:00.123456789Z"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.250Z"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().message;
    EXPECT_EQ(format_rfc3339(*t), c.utc) << c.text;
  }
}

TEST(DateTime, RefusesMalformedTexts) {
  // The refused texts include a missing time or offset, out-of-range fields, 29 February in a
  // non-leap year, an offset without a colon, trailing text, a dot with no digits, a two-digit
  // year and a 24-hour offset.
  for (const char* bad : {"2026-01-01", "2026-01-01T00:00:00", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                          "2026-01-01T24:00:00Z", "2026-01-01T00:00:00+0200", "2026-01-01T00:00:00Zx",
                          "2026-01-01T00:00:00.Z", "26-01-01T00:00:00Z", "2026-01-01T00:00:00+24:00", ""}) {
    auto t = parse_rfc3339(bad);
    EXPECT_FALSE(t.ok()) << bad;
    if (!t.ok()) {
      // The message must contain the input in single quotes.
      EXPECT_NE(t.error().message.find(std::string("'") + bad + "'"), std::string::npos);
    }
  }
}

TEST(DateTime, LeapSecondsReadAsTheLastNanosecondOfTheirMinute) {
  struct Case {
    const char* text;
    const char* utc;  // empty: refused
  };
  // Second 60 becomes the last nanosecond of second 59, and any fraction is dropped. It is
  // accepted only where the UTC time, after the offset is applied, falls in the last minute of a
  // month; 15:59:60-08:00 is 23:59:60Z.
  const Case cases[] = {
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z"},
      {"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:59.999999999Z"},
      {"1990-12-31T15:59:60-08:00", "1990-12-31T23:59:59.999999999Z"},
      {"2015-07-01T01:59:60+02:00", "2015-06-30T23:59:59.999999999Z"},
      {"2024-02-29T23:59:60Z", "2024-02-29T23:59:59.999999999Z"},
      {"9999-12-31T23:59:60Z", "9999-12-31T23:59:59.999999999Z"},
      // only the last minute of a month in UTC has a 61st second
      {"2016-12-31T23:59:60+01:00", ""},
      {"2016-12-30T23:59:60Z", ""},
      {"2016-12-31T12:30:60Z", ""},
      {"2016-12-31T23:59:61Z", ""},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    if (*c.utc == '\0') {
      EXPECT_FALSE(t.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().message;
    EXPECT_EQ(format_rfc3339(*t), c.utc) << c.text;
  }
  // the leap second sorts between the seconds around it
  auto before = parse_rfc3339("2016-12-31T23:59:59.999Z");
  auto leap = parse_rfc3339("2016-12-31T23:59:60Z");
  auto after = parse_rfc3339("2017-01-01T00:00:00Z");
  EXPECT_LT(*before, *leap);
  EXPECT_LT(*leap, *after);
}

TEST(DateTime, InstantsOutsideFourDigitYearsInUtcAreRefused) {
  // what is read can always be written and read back
  for (const char* text : {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00-00:01", "9999-12-31T23:59:59.999999999Z",
                           "9999-12-31T23:59:59+00:01", "0000-01-01T23:59:59+23:59"}) {
    auto t = parse_rfc3339(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.error().message;
    auto again = parse_rfc3339(format_rfc3339(*t));
    ASSERT_TRUE(again.ok()) << text << " written as " << format_rfc3339(*t);
    EXPECT_EQ(*again, *t) << text;
  }
  // Each of these lands outside 0000 to 9999 once converted to UTC. For example,
  // 9999-12-31T23:59:59-00:01 is 00:00:59 on the first day of year 10000.
  for (const char* text : {"9999-12-31T23:59:59-00:01", "9999-12-31T23:30:00-23:59", "0000-01-01T00:00:00+00:01",
                           "0000-01-01T00:00:00.5+00:01"}) {
    auto t = parse_rfc3339(text);
    ASSERT_FALSE(t.ok()) << text << " read as " << format_rfc3339(*t);
    EXPECT_NE(t.error().message.find("0000 to 9999"), std::string::npos) << t.error().message;
  }
}

// Computed while compiling: an overflow inside would not be a constant expression.
static_assert(UtcTime::from_unix_nanos(INT64_MIN) == UtcTime{-9'223'372'037, 145'224'192});

TEST(DateTime, UnixNanosOverTheWholeRange) {
  struct Case {
    std::int64_t nanos;
    UtcTime time;
  };
  // Seconds are floored and nanoseconds kept in 0 to 999,999,999. INT64_MIN ns is -9,223,372,037 s
  // plus 145,224,192 ns, and -1 ns is -1 s plus 999,999,999 ns.
  const Case cases[] = {
      {INT64_MIN, {-9'223'372'037, 145'224'192}},
      {INT64_MIN + 145'224'192, {-9'223'372'037, 290'448'384}},
      {-1'000'000'000, {-1, 0}},
      {-1, {-1, 999'999'999}},
      {0, {0, 0}},
      {INT64_MAX, {9'223'372'036, 854'775'807}},
  };
  for (const auto& c : cases) EXPECT_EQ(UtcTime::from_unix_nanos(c.nanos), c.time) << c.nanos;
}

TEST(DateTime, FractionDigits) {
  // Fractions print in groups of three digits, using the fewest that hold the value: 0.12 s as
  // .120, 0.1205 s as .120500, and 1 ns with all nine.
  EXPECT_EQ(format_rfc3339(UtcTime{0, 0}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(UtcTime{0, 120'000'000}), "1970-01-01T00:00:00.120Z");
  EXPECT_EQ(format_rfc3339(UtcTime{0, 120'500'000}), "1970-01-01T00:00:00.120500Z");
  EXPECT_EQ(format_rfc3339(UtcTime{0, 1}), "1970-01-01T00:00:00.000000001Z");
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(text::is_utf8("plain ascii"));
  EXPECT_TRUE(text::is_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\xFF"})
    EXPECT_FALSE(text::is_utf8(bad)) << bad;
  // Where the first bad sequence starts and how long it is; 0 when cut short.
  const std::tuple<std::string, std::size_t, std::size_t> faults[] = {
      {"ab\xFF"
       "cd",
       2, 1},
      {"\xC0\xAF", 0, 1},
      {"x\xE2\x82", 1, 0},
      {"x\xE2\x82y", 1, 2},
      {"\xF0\x9F\x98", 0, 0},
      {"\xED\xA0\x80", 0, 1},
      {"\xC3\xA9\xF4\x90", 2, 1},
      {"ok\xC3", 2, 0},
  };
  // For example, "x\xE2\x82y" reports index 1 and length 2, while the same bytes at the end of
  // "x\xE2\x82" report length 0.
  for (const auto& [bytes, index, length] : faults) {
    const auto fault = text::utf8_fault(bytes);
    ASSERT_TRUE(fault) << bytes;
    EXPECT_EQ(fault->index, index) << bytes;
    EXPECT_EQ(fault->length, length) << bytes;
  }
  EXPECT_FALSE(text::utf8_fault("\xC3\xA9 fine"));
  // char_count counts characters, not bytes, so a two-byte character counts once.
  EXPECT_EQ(text::char_count("\t"), 1u);
  EXPECT_EQ(text::char_count("\xC3\xA9"), 1u);
  EXPECT_EQ(text::char_count("ab"), 2u);
}
