#include <gtest/gtest.h>

#include "qv_common/datetime.h"
#include "qv_common/text.h"

using namespace qv_common;

TEST(DateTime, ParsesRfc3339IntoUtc) {
  struct Case {
    const char* text;
    const char* utc;
  };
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
  for (const char* bad : {"2026-01-01", "2026-01-01T00:00:00", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                          "2026-01-01T24:00:00Z", "2026-01-01T00:00:00+0200", "2026-01-01T00:00:00Zx",
                          "2026-01-01T00:00:00.Z", "26-01-01T00:00:00Z", "2026-01-01T00:00:00+24:00", ""}) {
    auto t = parse_rfc3339(bad);
    EXPECT_FALSE(t.ok()) << bad;
    if (!t.ok()) {
      EXPECT_NE(t.error().message.find(std::string("'") + bad + "'"), std::string::npos);
    }
  }
}

TEST(DateTime, FractionDigits) {
  EXPECT_EQ(format_rfc3339(UtcTime{0, 0}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(UtcTime{0, 120'000'000}), "1970-01-01T00:00:00.120Z");
  EXPECT_EQ(format_rfc3339(UtcTime{0, 120'500'000}), "1970-01-01T00:00:00.120500Z");
  EXPECT_EQ(format_rfc3339(UtcTime{0, 1}), "1970-01-01T00:00:00.000000001Z");
  EXPECT_EQ(UtcTime::from_unix_nanos(-1), (UtcTime{-1, 999'999'999}));
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(text::is_utf8("plain ascii"));
  EXPECT_TRUE(text::is_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\xFF"})
    EXPECT_FALSE(text::is_utf8(bad)) << bad;
  EXPECT_EQ(text::char_count("\t"), 1u);
  EXPECT_EQ(text::char_count("\xC3\xA9"), 1u);
  EXPECT_EQ(text::char_count("ab"), 2u);
}
