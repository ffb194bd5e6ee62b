/*
 * Exercises the EBCDIC reader end to end: code page tables against a text fixture, the
 * whole-record length check, single-field decoding into an Arrow value or null, Arrow schemas
 * derived from copybook columns, and whole sources read from files or buffers in batches. Single
 * fields go through decode_one, which builds a one-column Layout, calls decoder_for, pushes one
 * record and calls finish; cell then renders row 0 as text, so every kind is compared as a string.
 * Whole-source tests build copybook text with fixed, encode records by hand and pull batches with
 * drain until the stream returns null. TempFile puts the same bytes on disk so decode_file and
 * decode_bytes can be compared.
 */
#include "ruzezivadev2/format/ebcdic/reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/api.h>
#include <fmt/format.h>

#include "format/ebcdic/copybook_text.h"
#include "ruzezivadev2/format/ebcdic/codepage.h"
#include "ruzezivadev2/format/ebcdic/copybook.h"
#include "ruzezivadev2/format/ebcdic/decoder.h"

namespace qv_zederud::ruzezivadev2::format::ebcdic {
namespace {

using copybook::Col;
using copybook::ColKind;
using copybook::Layout;
using Bytes = std::vector<std::uint8_t>;

// Each fixture line holds a code page name followed by 256 hexadecimal code points, one per byte
// value; every table entry is compared with its token, and the two decode calls show that bytes
// 0x9F and 0x4A differ between pages.
TEST(EbcdicCodepage, TablesMatchPythonCodecs) {
  // fixtures/ebcdic_codepages.txt is written by fixtures/ebcdic_codepages.py.
  std::ifstream in("format/ebcdic/fixtures/ebcdic_codepages.txt");
  // The path is relative, so the test must run from a directory where format/ebcdic/fixtures is
  // reachable; ASSERT stops the test instead of reporting 1024 mismatches.
  ASSERT_TRUE(in) << "fixture missing";
  const std::pair<const char*, format::CodePage> pages[] = {{"cp037", format::CodePage::Cp037},
                                                            {"cp273", format::CodePage::Cp273},
                                                            {"cp500", format::CodePage::Cp500},
                                                            {"cp1140", format::CodePage::Cp1140}};
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // A line whose name is not one of the four pages, including an empty line whose name reads as
    // "", fails the ASSERT below.
    auto page = std::find_if(std::begin(pages), std::end(pages), [&](const auto& p) { return name == p.first; });
    ASSERT_NE(page, std::end(pages)) << name;
    const auto& table = codepage::table(page->second);
    // Exactly 256 tokens are read per line; a short line fails, while tokens after the 256th are
    // never looked at.
    for (int b = 0; b < 256; ++b) {
      std::string hex;
      ASSERT_TRUE(fields >> hex) << name << " is short";
      EXPECT_EQ(static_cast<std::uint32_t>(table[b]), std::stoul(hex, nullptr, 16))
          << name << fmt::format(" byte 0x{:02X}", b);
    }
    ++seen;
  }
  // Counts fixture lines, not distinct pages, so four lines must be present and each must name a
  // known page.
  EXPECT_EQ(seen, 4);
  const std::uint8_t text[] = {0xC1, 0x9F, 0x4A, 0x81};
  EXPECT_EQ(codepage::decode(format::CodePage::Cp1140, text, 4), "A€¢a");
  EXPECT_EQ(codepage::decode(format::CodePage::Cp273, text, 4), "A¤Äa");
}

// check_length(size, lrecl) accepts any whole number of records, including zero bytes; 10 bytes of
// 4-byte records leaves 10 % 4 = 2 over, and the error carries size, lrecl and that remainder.
TEST(EbcdicLength, WholeRecordsOnly) {
  EXPECT_TRUE(check_length(0, 4).ok());
  EXPECT_TRUE(check_length(12, 4).ok());
  auto bad = check_length(10, 4);
  ASSERT_FALSE(bad.ok());
  auto* mismatch = bad.error().as<TransporterError::EbcdicRecordLengthMismatch>();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->size, 10u);
  EXPECT_EQ(mismatch->lrecl, 4u);
  EXPECT_EQ(mismatch->remainder, 2u);
  EXPECT_EQ(bad.error().message(),
            "file is 10 bytes, not a whole number of 4-byte records (2 left over): the copybook does not match this "
            "file, or it was transferred in text mode rather than binary");
  // A zero record length is rejected as a copybook error even when the file is empty.
  EXPECT_EQ(check_length(0, 0).error().message(), "copybook: copybook describes a zero-length record");
}

// The text form of row 0 of a one-column batch; nothing for a null.
std::optional<std::string> cell(const arrow::Array& a) {
  // Null is tested first so a null cell never reaches Value, whose slot content is unspecified.
  if (a.IsNull(0)) return std::nullopt;
  switch (a.type_id()) {
    case arrow::Type::INT64: return std::to_string(static_cast<const arrow::Int64Array&>(a).Value(0));
    case arrow::Type::DECIMAL128: return static_cast<const arrow::Decimal128Array&>(a).FormatValue(0);
    case arrow::Type::DOUBLE: return fmt::format("{}", static_cast<const arrow::DoubleArray&>(a).Value(0));
    case arrow::Type::STRING: return static_cast<const arrow::StringArray&>(a).GetString(0);
    // An unexpected Arrow type yields a marker string, so the comparison fails and shows the type
    // instead of crashing on a wrong cast.
    default: return "?" + a.type()->ToString();
  }
}

// One single-field decoding case. flag1 and flag2 go into the Col as given; by the cases, Zoned
// uses them as sign position and signedness, Binary uses flag1 for signed, and Float uses flag1
// for 8-byte width and flag2 for hexadecimal rather than IEEE. An empty want means the cell must
// be null.
struct FieldCase {
  const char* what;
  ColKind kind;
  std::uint8_t flag1;
  std::uint8_t flag2;
  std::uint32_t digits;
  std::uint32_t scale;
  Bytes bytes;
  std::optional<std::string> want;
  format::CodePage page = format::CodePage::Cp037;
};

std::optional<std::string> decode_one(const FieldCase& c) {
  auto layout = std::make_shared<Layout>();
  // The record consists of this one field: it starts the record and spans all of c.bytes, and
  // lrecl below equals that same count.
  layout->cols.push_back(Col{"F", c.kind, c.flag1, c.flag2, c.scale, 0, c.bytes.size(), c.digits});
  layout->lrecl = c.bytes.size();
  // A batch size of 16 is more than the one record pushed, so finish returns a single one-row
  // batch.
  auto decoder = decoder_for(layout, c.page, 16);
  EXPECT_TRUE(decoder.ok());
  // A marker string rather than nullopt is returned, because nullopt is a valid expectation and
  // would hide the failure.
  if (!decoder.ok()) return "decoder failed";
  (*decoder)->push(c.bytes.data());
  auto batch = (*decoder)->finish();
  EXPECT_TRUE(batch.ok());
  if (!batch.ok()) return "batch failed";
  return cell(*(*batch)->column(0));
}

TEST(EbcdicFields, DecodeOrNull) {
  using K = ColKind;
  const auto null = std::nullopt;
  // Covers every ColKind with edge values: blanks and low values read as null text, sign zones and
  // separate sign bytes, packed sign nibbles and bad digits, values wider than the declared
  // precision, and 4- and 8-byte binary and floats. An even digit count in packed form leaves room
  // for one more digit than declared: 99 99 9C holds 99999, which fits Int64 at scale 0 but
  // exceeds decimal precision 4 at scale 1.
  const std::vector<FieldCase> cases = {
      // Text: trailing white space trimmed, blank fields null.
      {"text", K::Alphanumeric, 0, 0, 4, 0, {0xC1, 0xC2, 0x40, 0x40}, "AB"},
      {"spaces", K::Alphanumeric, 0, 0, 4, 0, {0x40, 0x40, 0x40, 0x40}, null},
      {"low values and spaces", K::Alphanumeric, 0, 0, 3, 0, {0x00, 0x40, 0x20}, null},
      {"inner spaces stay", K::Alphanumeric, 0, 0, 3, 0, {0x81, 0x40, 0xC1}, "a A"},
      {"only non-breaking spaces", K::Alphanumeric, 0, 0, 2, 0, {0x41, 0x41}, ""},
      {"trailing tab and next-line", K::Alphanumeric, 0, 0, 3, 0, {0xC1, 0x05, 0x15}, "A"},
      {"currency sign in 037", K::Alphanumeric, 0, 0, 1, 0, {0x9F}, "¤"},
      {"euro in 1140", K::Alphanumeric, 0, 0, 1, 0, {0x9F}, "€", format::CodePage::Cp1140},
      {"umlaut in 273", K::Alphanumeric, 0, 0, 2, 0, {0x4A, 0xE0}, "ÄÖ", format::CodePage::Cp273},
      {"bracket in 500", K::Alphanumeric, 0, 0, 1, 0, {0x4A}, "[", format::CodePage::Cp500},
      // Zoned decimal.
      {"zoned negative", K::Zoned, 0, 1, 3, 0, {0xF1, 0xF2, 0xD3}, "-123"},
      {"zoned B zone", K::Zoned, 0, 1, 3, 0, {0xF1, 0xF2, 0xB3}, "-123"},
      {"zoned with scale", K::Zoned, 0, 1, 5, 2, {0xF1, 0xF2, 0xF3, 0xF4, 0xD5}, "-123.45"},
      {"zoned leading separate minus", K::Zoned, 1, 0, 2, 0, {0x60, 0xF1, 0xF2}, "-12"},
      {"zoned leading separate plus", K::Zoned, 1, 0, 2, 0, {0x4E, 0xF1, 0xF2}, "12"},
      {"zoned leading separate bad sign", K::Zoned, 1, 0, 2, 0, {0x5B, 0xF1, 0xF2}, null},
      {"zoned trailing separate ASCII minus", K::Zoned, 2, 1, 2, 0, {0xF1, 0xF2, 0x2D}, "-12"},
      {"zoned trailing separate space", K::Zoned, 2, 0, 2, 0, {0xF1, 0xF2, 0x40}, "12"},
      {"zoned sign byte alone", K::Zoned, 1, 0, 1, 0, {0x60}, null},
      {"zoned sign in the first byte's zone", K::Zoned, 3, 1, 3, 0, {0xD1, 0xF2, 0xF3}, "-123"},
      {"zoned sign in the first byte's B zone", K::Zoned, 3, 1, 3, 1, {0xB1, 0xF2, 0xF3}, "-12.3"},
      // Packed decimal.
      {"packed D", K::Packed, 0, 0, 3, 0, {0x12, 0x3D}, "-123"},
      {"packed C", K::Packed, 0, 0, 3, 0, {0x12, 0x3C}, "123"},
      {"packed F", K::Packed, 0, 0, 3, 0, {0x12, 0x3F}, "123"},
      {"packed B", K::Packed, 0, 0, 3, 0, {0x12, 0x3B}, "-123"},
      {"packed bad digit", K::Packed, 0, 0, 3, 0, {0x1A, 0x3C}, null},
      {"packed low values", K::Packed, 0, 0, 3, 0, {0x00, 0x00}, null},
      {"packed spaces", K::Packed, 0, 0, 3, 0, {0x40, 0x40}, null},
      {"packed with scale", K::Packed, 0, 0, 5, 2, {0x12, 0x34, 0x5D}, "-123.45"},
      {"even packed beyond its decimal precision", K::Packed, 0, 0, 4, 1, {0x99, 0x99, 0x9C}, null},
      {"even packed within its decimal precision", K::Packed, 0, 0, 4, 1, {0x09, 0x99, 0x9D}, "-999.9"},
      {"even packed whole number fits Int64", K::Packed, 0, 0, 4, 0, {0x99, 0x99, 0x9C}, "99999"},
      {"38 digits", K::Packed, 0, 0, 38, 0, {}, null},  // bytes set below
      // Binary, big-endian.
      {"binary signed", K::Binary, 1, 0, 4, 0, {0xFF, 0xFE}, "-2"},
      {"binary unsigned", K::Binary, 0, 0, 4, 0, {0xFF, 0xFE}, "65534"},
      {"binary spaces are a number", K::Binary, 0, 0, 4, 0, {0x40, 0x40}, "16448"},
      {"binary 4 bytes", K::Binary, 1, 0, 9, 0, {0x80, 0x00, 0x00, 0x00}, "-2147483648"},
      {"binary 8 bytes signed", K::Binary, 1, 0, 18, 0, {0x80, 0, 0, 0, 0, 0, 0, 0}, "-9223372036854775808"},
      {"binary 8 bytes unsigned beyond Int64", K::Binary, 0, 0, 18, 0, Bytes(8, 0xFF), null},
      {"binary 3 bytes", K::Binary, 0, 0, 4, 0, {0x00, 0x00, 0x01}, null},
      {"binary with scale", K::Binary, 1, 0, 4, 2, {0x04, 0xD2}, "12.34"},
      {"binary beyond its decimal precision", K::Binary, 1, 0, 4, 2, {0x27, 0x10}, null},
      {"binary 8 bytes unsigned as decimal", K::Binary, 0, 0, 20, 0, Bytes(8, 0xFF), "18446744073709551615"},
      // Numeric-edited text.
      {"edited CR", K::Edited, 0, 0, 6, 2, {0xF1, 0x6B, 0xF2, 0xF3, 0xF4, 0x4B, 0xF5, 0xF0, 0xC3, 0xD9}, "-1234.50"},
      {"edited lower-case db", K::Edited, 0, 0, 2, 0, {0xF1, 0xF2, 0x84, 0x82}, "-12"},
      {"edited trailing minus", K::Edited, 0, 0, 4, 2, {0x40, 0xF1, 0xF2, 0x4B, 0xF3, 0xF0, 0x60}, "-12.30"},
      {"edited C and R apart", K::Edited, 0, 0, 2, 0, {0xF1, 0xF2, 0xC3, 0x40, 0xD9}, "12"},
      {"edited spaces", K::Edited, 0, 0, 3, 0, {0x40, 0x40, 0x40}, null},
      {"edited no digits", K::Edited, 0, 0, 3, 0, {0x5C, 0x5C, 0x5C}, null},
      {"edited value wider than the precision",
       K::Edited,
       0,
       0,
       3,
       2,
       {0x5B, 0xF1, 0xF2, 0xF3, 0x4B, 0xF4, 0xF5},
       null},
      // Floating point.
      {"hex float one", K::Float, 0, 1, 0, 0, {0x41, 0x10, 0x00, 0x00}, "1"},
      {"hex float minus one", K::Float, 0, 1, 0, 0, {0xC1, 0x10, 0x00, 0x00}, "-1"},
      {"hex float hundred", K::Float, 0, 1, 0, 0, {0x42, 0x64, 0x00, 0x00}, "100"},
      {"hex float small", K::Float, 0, 1, 0, 0, {0x40, 0x80, 0x00, 0x00}, "0.5"},
      {"hex float long", K::Float, 1, 1, 0, 0, {0x41, 0x10, 0, 0, 0, 0, 0, 0}, "1"},
      {"hex float zero bytes", K::Float, 0, 1, 0, 0, {0, 0, 0, 0}, "0"},
      {"IEEE single", K::Float, 0, 0, 0, 0, {0x3F, 0x80, 0x00, 0x00}, "1"},
      {"IEEE double", K::Float, 1, 0, 0, 0, {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}, "3.141592653589793"},
      {"float of the wrong width", K::Float, 1, 1, 0, 0, {0x41, 0x10, 0x00, 0x00}, null},
  };
  // Taken by value so the "38 digits" case can fill in its bytes here.
  for (FieldCase c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "38 digits") {
      // 39 digit nibbles in a 38-digit column: more than a decimal can hold.
      c.bytes = Bytes(20, 0x99);
      c.bytes.back() = 0x9C;
      EXPECT_EQ(decode_one(c), std::nullopt);
      // 01, eighteen 00 bytes and 0C give nibbles 0, 1, 36 zeros, 0 and sign C: a leading zero and
      // then 1 followed by 37 zeros, which fits 38 digits.
      c.bytes = Bytes(20, 0x00);
      c.bytes[0] = 0x01;
      c.bytes.back() = 0x0C;
      EXPECT_EQ(decode_one(c), "1" + std::string(37, '0'));
      // Skips the general comparison, whose want for this case is only a placeholder.
      continue;
    }
    EXPECT_EQ(decode_one(c), c.want);
  }
}

// Text in code page 037 (every character of the tests is in it).
Bytes cp037(std::string_view text) {
  // Reverse lookup: each char's byte value is taken as a code point and its position in the 037
  // table becomes the EBCDIC byte, so only characters present in the table map correctly.
  const auto& table = codepage::table(format::CodePage::Cp037);
  Bytes out;
  for (char c : text) {
    auto at = std::find(table.begin(), table.end(), static_cast<char32_t>(static_cast<unsigned char>(c)));
    out.push_back(static_cast<std::uint8_t>(at - table.begin()));
  }
  return out;
}

// Zoned fields hold a digit byte (zone F, or 3 for ASCII digits) at each digit
// position; only the byte that carries the sign may hold a sign zone. Blanks
// and letters among the digits are no number.
TEST(EbcdicFields, ZonedDigitsOrNull) {
  using copybook::kSignLeading;
  using copybook::kSignLeadingSeparate;
  using copybook::kSignTrailing;
  using copybook::kSignTrailingSeparate;
  const auto null = std::nullopt;
  // Each byte pattern is decoded twice, as an unsigned and as a signed field; unsigned_want
  // applies when the signed flag is 0. A negative zone or a B zone in an unsigned field gives
  // null, while a separate minus byte is read even when the field is unsigned.
  struct Case {
    Bytes bytes;
    std::uint8_t sign_position;
    std::optional<std::string> unsigned_want, signed_want;
  };
  // ASCII digit bytes (zone 3) are accepted as digits, as the test's leading comment states.
  const Bytes ascii = {0x31, 0x32, 0x33, 0x34};
  const std::vector<Case> cases = {
      // PIC 9(4) and S9(4): the sign in the last byte's zone.
      {cp037("1234"), kSignTrailing, "1234", "1234"},
      {cp037("0000"), kSignTrailing, "0", "0"},
      {cp037("12  "), kSignTrailing, null, null},
      {cp037("  12"), kSignTrailing, null, null},
      {cp037("1 2 "), kSignTrailing, null, null},
      {cp037("ABCD"), kSignTrailing, null, null},
      {cp037("12A4"), kSignTrailing, null, null},
      {cp037("EFGH"), kSignTrailing, null, null},
      {cp037("12.4"), kSignTrailing, null, null},
      {cp037("    "), kSignTrailing, null, null},
      {{0xF1, 0x00, 0xF2, 0xF3}, kSignTrailing, null, null},
      {{0xF1, 0xFA, 0xF2, 0xF3}, kSignTrailing, null, null},
      {cp037("123{"), kSignTrailing, "1230", "1230"},  // {: zone C, digit 0
      {cp037("123D"), kSignTrailing, "1234", "1234"},  // D: zone C, digit 4
      {cp037("123}"), kSignTrailing, null, "-1230"},   // }: zone D, digit 0
      {cp037("123M"), kSignTrailing, null, "-1234"},   // M: zone D, digit 4
      {{0xF1, 0xF2, 0xF3, 0xB4}, kSignTrailing, null, "-1234"},
      {{0xF1, 0xF2, 0xF3, 0xA4}, kSignTrailing, "1234", "1234"},
      {{0xF1, 0xF2, 0xF3, 0x74}, kSignTrailing, null, null},
      {cp037("1J34"), kSignTrailing, null, null},  // a sign zone away from the sign
      {ascii, kSignTrailing, "1234", "1234"},
      // SIGN LEADING: the first byte's zone.
      {cp037("J234"), kSignLeading, null, "-1234"},
      {cp037("A234"), kSignLeading, "1234", "1234"},
      {cp037("123M"), kSignLeading, null, null},
      // SIGN LEADING / TRAILING SEPARATE: a sign byte and digit bytes only.
      {cp037("-123"), kSignLeadingSeparate, "-123", "-123"},
      {cp037("+123"), kSignLeadingSeparate, "123", "123"},
      {cp037(" 123"), kSignLeadingSeparate, "123", "123"},
      {cp037("-1 3"), kSignLeadingSeparate, null, null},
      {cp037("-12C"), kSignLeadingSeparate, null, null},
      {cp037("-  3"), kSignLeadingSeparate, null, null},
      {cp037("123-"), kSignTrailingSeparate, "-123", "-123"},
      {cp037("12C-"), kSignTrailingSeparate, null, null},
      {cp037("12 +"), kSignTrailingSeparate, null, null},
  };
  for (const Case& c : cases) {
    // Every case runs with both signedness settings, so each row checks two expectations.
    for (bool is_signed : {false, true}) {
      SCOPED_TRACE(
          fmt::format("{:02X} sign position {} signed {}", fmt::join(c.bytes, " "), c.sign_position, is_signed));
      // Separate sign positions spend one byte on the sign: "-123" is 4 bytes holding 3 digits.
      const std::uint32_t digits = c.sign_position == kSignLeadingSeparate || c.sign_position == kSignTrailingSeparate
                                       ? static_cast<std::uint32_t>(c.bytes.size() - 1)
                                       : static_cast<std::uint32_t>(c.bytes.size());
      // flag1 carries the sign position and flag2 the signedness; want stays null because the
      // expectation is compared directly below.
      FieldCase field{"", ColKind::Zoned, c.sign_position, is_signed, digits, 0, c.bytes, null};
      EXPECT_EQ(decode_one(field), is_signed ? c.signed_want : c.unsigned_want);
    }
  }
  // A public sample's PIC 9(08) holding letters and blanks, and a scaled field.
  EXPECT_EQ(decode_one({"", ColKind::Zoned, kSignTrailing, 0, 8, 0, cp037("ABCDE   "), null}), std::nullopt);
  // By the letter pattern above, N is zone D with digit 5, so 12345 with scale 2 and a negative
  // zone gives -123.45.
  EXPECT_EQ(decode_one({"", ColKind::Zoned, kSignTrailing, 1, 5, 2, cp037("1234N"), null}), "-123.45");
  // More than 18 digits take the wide path: the same rules.
  EXPECT_EQ(decode_one({"", ColKind::Zoned, kSignTrailing, 1, 20, 0, cp037("1234567890123456789}"), null}),
            "-12345678901234567890");
  // A blank among 20 digits makes the field null on the path for more than 18 digits as well.
  EXPECT_EQ(decode_one({"", ColKind::Zoned, kSignTrailing, 1, 20, 0, cp037("12345678901234567 8}"), null}),
            std::nullopt);
}

TEST(EbcdicSchema, TypesFromColumns) {
  Layout layout;
  // Every column is one byte wide; the schema here depends only on kind, digits and scale.
  auto col = [](std::string name, ColKind kind, std::uint32_t digits, std::uint32_t scale) {
    return Col{std::move(name), kind, 0, 0, scale, 0, 1, digits};
  };
  layout.cols = {col("T", ColKind::Alphanumeric, 1, 0), col("I", ColKind::Zoned, 18, 0),
                 col("D", ColKind::Packed, 19, 0),      col("S", ColKind::Binary, 4, 2),
                 col("E", ColKind::Edited, 38, 3),      col("F", ColKind::Float, 0, 0)};
  auto schema = schema_of(layout);
  ASSERT_TRUE(schema.ok());
  // Zoned with 18 digits at scale 0 maps to int64, while 19 packed digits need decimal128; any
  // nonzero scale gives a decimal, and floats give double.
  EXPECT_EQ((*schema)->ToString(),
            "T: string\nI: int64\nD: decimal128(19, 0)\nS: decimal128(4, 2)\nE: decimal128(38, 3)\nF: double");

  // 39 digits exceed a 38-digit decimal; decoder_for rejects the layout and names the field and
  // its digit count.
  layout.cols.push_back(col("WIDE", ColKind::Zoned, 39, 0));
  auto wide = decoder_for(std::make_shared<Layout>(layout), format::CodePage::Cp037, 10);
  ASSERT_FALSE(wide.ok());
  auto* too_wide = wide.error().as<TransporterError::EbcdicFieldTooWide>();
  ASSERT_NE(too_wide, nullptr);
  EXPECT_EQ(too_wide->digits, 39u);
  EXPECT_EQ(wide.error().message(), "field 'WIDE' declares 39 digits, beyond the 38 a decimal can hold");
}

// ---- Whole sources --------------------------------------------------------------

// A temporary file removed with the test.
struct TempFile {
  // The name combines the process id and the object's address, so TempFiles alive at once in one
  // process, or in parallel test processes, do not collide.
  std::filesystem::path path;
  explicit TempFile(const Bytes& bytes) {
    path = std::filesystem::temp_directory_path() /
           fmt::format("ebcdic-test-{}-{}.dat", ::getpid(), reinterpret_cast<std::uintptr_t>(this));
    // The temporary ofstream closes at the end of the statement, so the bytes are on disk before
    // the constructor returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path); }
};

// Pulls batches until next yields a null batch, which marks the end; an error records a test
// failure and returns what was gathered so far.
std::vector<std::shared_ptr<arrow::RecordBatch>> drain(BatchStream& stream) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> out;
  for (;;) {
    auto next = stream.batches->next();
    EXPECT_TRUE(next.ok()) << (next.ok() ? "" : next.error().message());
    if (!next.ok() || !*next) return out;
    out.push_back(*next);
  }
}

// S9(7) COMP-3 packs 7 digits and a sign nibble into 4 bytes; 9(9) COMP and COMP-1 take 4 bytes
// each, and zoned S9(5)V99 takes one byte per digit.
const std::string kMixed = fixed({
    "01 REC.",
    "   05 NAME      PIC X(6).",
    "   05 AMOUNT    PIC S9(5)V99.",
    "   05 COUNT     PIC S9(7) COMP-3.",
    "   05 ID        PIC 9(9) COMP.",
    "   05 RATE      COMP-1.",
});  // 6 + 7 + 4 + 4 + 4 = 25 bytes

// Record i holds a name of three copies of one letter, a zoned amount, a packed count equal to i,
// a big-endian ID equal to i and a hexadecimal float, so any row can be checked against its record
// number.
Bytes mixed_records(std::size_t n) {
  Bytes out;
  out.reserve(n * 25);
  for (std::size_t i = 0; i < n; ++i) {
    // For i = 3 this is 0xC4, and the name reads as "DDD" in the spot check.
    const std::uint8_t letter = static_cast<std::uint8_t>(0xC1 + i % 9);
    for (int k = 0; k < 6; ++k) out.push_back(k < 3 ? letter : 0x40);
    // For i = 3, v = 23757; written as 7 digits 0023757 at scale 2 with a D zone (3 % 3 == 0), it
    // reads as -237.57.
    std::size_t v = i * 7919 % 10'000'000;
    // d is v divided by 10^k, so digits come most significant first; the k == 0 byte is last and
    // carries the sign zone instead of F.
    for (int k = 6; k >= 0; --k) {
      std::size_t d = v;
      for (int j = 0; j < k; ++j) d /= 10;
      out.push_back(static_cast<std::uint8_t>((k == 0 ? (i % 3 == 0 ? 0xD0 : 0xC0) : 0xF0) | (d % 10)));
    }
    std::size_t c = i % 10'000'000;
    std::uint8_t packed[4];
    // The last packed byte holds the units digit and the sign nibble, D for odd i: i = 3 gives 00
    // 00 00 3D, read as -3.
    packed[3] = static_cast<std::uint8_t>(((c % 10) << 4) | (i % 2 ? 0x0D : 0x0C));
    c /= 10;
    // Each earlier byte takes the next two digits of c, tens digit in the high nibble, and then c
    // drops two digits.
    for (int k = 2; k >= 0; --k, c /= 100) packed[k] = static_cast<std::uint8_t>(((c / 10 % 10) << 4) | (c % 10));
    out.insert(out.end(), packed, packed + 4);
    // For i = 5, 102, 199 and so on, the sign byte becomes 0xAA, so COUNT is null in those rows
    // while the rest of the record still decodes.
    if (i % 97 == 5) out[out.size() - 1] = 0xAA;  // a malformed sign byte mid-stream
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(i >> (8 * k)));
    // For i = 3 the mantissa is 0x130000 with exponent byte 0x41, that is 0x13 / 16 = 1.1875,
    // which the spot check expects.
    const std::uint8_t rate[] = {0x41, static_cast<std::uint8_t>(0x10 + i % 16), 0x00, 0x00};
    out.insert(out.end(), rate, rate + 4);
  }
  return out;
}

TEST(EbcdicSources, FileAndBufferGiveTheSameBatches) {
  // With a batch size of 8192, 20,000 records split into 8192, 8192 and 20,000 - 16,384 = 3616
  // rows.
  const std::size_t records = 20'000;
  Bytes bytes = mixed_records(records);
  TempFile file(bytes);
  format::EbcdicOptions options{kMixed, format::CodePage::Cp037};

  auto from_file = decode_file(file.path.string(), options, 8192);
  auto from_bytes = decode_bytes(arrow::Buffer::FromVector(bytes), options, 8192);
  ASSERT_TRUE(from_file.ok()) << from_file.error().message();
  ASSERT_TRUE(from_bytes.ok()) << from_bytes.error().message();
  EXPECT_TRUE(from_file->schema->Equals(*from_bytes->schema));
  // COUNT's 7 digits at scale 0 map to int64, while AMOUNT's scale of 2 makes it a decimal.
  EXPECT_EQ(from_file->schema->ToString(),
            "NAME: string\nAMOUNT: decimal128(7, 2)\nCOUNT: int64\nID: int64\nRATE: double");

  auto a = drain(*from_file);
  auto b = drain(*from_bytes);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  const std::int64_t sizes[] = {8192, 8192, 3616};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i]->num_rows(), sizes[i]);
    EXPECT_TRUE(a[i]->Equals(*b[i])) << "batch " << i;
    EXPECT_TRUE(a[i]->ValidateFull().ok()) << "batch " << i;
    EXPECT_TRUE(a[i]->schema()->Equals(*from_file->schema));
  }
  // Spot checks: record 3 (second batch starts at 8192).
  auto first = a[0];
  EXPECT_EQ(static_cast<const arrow::StringArray&>(*first->column(0)).GetString(3), "DDD");
  EXPECT_EQ(static_cast<const arrow::Decimal128Array&>(*first->column(1)).FormatValue(3), "-237.57");
  EXPECT_EQ(static_cast<const arrow::Int64Array&>(*first->column(2)).Value(3), -3);
  EXPECT_TRUE(first->column(2)->IsNull(5));
  EXPECT_EQ(static_cast<const arrow::Int64Array&>(*first->column(3)).Value(3), 3);
  EXPECT_EQ(static_cast<const arrow::DoubleArray&>(*first->column(4)).Value(3), 0x13 / 16.0);
  // ID is the record number: every value sits in its record's row, across
  // batches, file reads and decoding blocks.
  std::int64_t record = 0;
  for (const auto& batch : a) {
    const auto& id = static_cast<const arrow::Int64Array&>(*batch->column(3));
    for (std::int64_t r = 0; r < batch->num_rows(); ++r, ++record) ASSERT_EQ(id.Value(r), record);
  }
  // The next call after the end keeps saying so.
  auto after = from_file->batches->next();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, nullptr);
}

TEST(EbcdicSources, EmptyTinyAndBrokenSources) {
  format::EbcdicOptions options{kMixed, format::CodePage::Cp037};
  // An empty file is zero whole records: the stream opens with the full five-field schema and
  // yields no batches.
  TempFile empty(Bytes{});
  auto none = decode_file(empty.path.string(), options, 10);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->schema->num_fields(), 5);
  EXPECT_TRUE(drain(*none).empty());
  auto none_bytes = decode_bytes(arrow::Buffer::FromVector(Bytes{}), options, 10);
  ASSERT_TRUE(none_bytes.ok());
  EXPECT_TRUE(drain(*none_bytes).empty());

  // Batch size 0 still makes progress, one record per batch.
  auto ones = decode_bytes(arrow::Buffer::FromVector(mixed_records(3)), options, 0);
  ASSERT_TRUE(ones.ok());
  auto batches = drain(*ones);
  ASSERT_EQ(batches.size(), 3u);
  for (const auto& batch : batches) EXPECT_EQ(batch->num_rows(), 1);

  // Dropping one byte leaves 49 bytes, which is not a multiple of 25; decode_file reports this
  // before any batch is drawn.
  Bytes ragged = mixed_records(2);
  ragged.pop_back();
  TempFile ragged_file(ragged);
  auto mismatch = decode_file(ragged_file.path.string(), options, 10);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_NE(mismatch.error().as<TransporterError::EbcdicRecordLengthMismatch>(), nullptr);
  EXPECT_FALSE(decode_bytes(arrow::Buffer::FromVector(ragged), options, 10).ok());

  auto missing = decode_file((empty.path.string() + ".missing"), options, 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().as<TransporterError::Io>(), nullptr);

  format::EbcdicOptions broken{fixed({"01 REC.", "   05 A PIC 9(39)."}), format::CodePage::Cp037};
  // 39 bytes match the record length exactly, so the failure comes from the field width alone.
  auto wide = decode_bytes(arrow::Buffer::FromVector(Bytes(39, 0xF1)), broken, 10);
  ASSERT_FALSE(wide.ok());
  EXPECT_NE(wide.error().as<TransporterError::EbcdicFieldTooWide>(), nullptr);

  format::EbcdicOptions unparsable{fixed({"01 REC.", "   05 A PIC Q."}), format::CodePage::Cp037};
  // The ragged file is used on purpose: a Copybook error is returned rather than a length
  // mismatch, so the copybook is parsed before the length is checked.
  auto copybook = decode_file(ragged_file.path.string(), unparsable, 10);
  ASSERT_FALSE(copybook.ok());
  EXPECT_NE(copybook.error().as<TransporterError::Copybook>(), nullptr);
}

TEST(EbcdicSources, BatchesGrowPastTheirFirstReservation) {
  // Wide rows make the decoder reserve a small first step, so a large batch
  // grows its buffers several times while values keep their places.
  format::EbcdicOptions options{fixed({"01 REC.", "   05 NOTE PIC X(100).", "   05 D PIC S9(3)V9 COMP-3 OCCURS 2100."}),
                                format::CodePage::Cp037};
  // S9(3)V9 COMP-3 holds 4 digits and a sign in 5 nibbles, rounded up to 3 bytes, so a record is
  // 100 + 3 * 2100 = 6400 bytes.
  const std::size_t lrecl = 100 + 3 * 2100, records = 2500;
  Bytes bytes(records * lrecl, 0x40);
  for (std::size_t r = 0; r < records; ++r) {
    std::uint8_t* rec = bytes.data() + r * lrecl;
    // Record r has r % 100 letters in its note and spaces after; records 0, 100, ..., 2400 are all
    // spaces and so null, 25 of them.
    for (std::size_t k = 0; k < r % 100; ++k) rec[k] = static_cast<std::uint8_t>(0xC1 + k % 9);
    for (std::size_t d = 0; d < 2100; ++d) {
      // Bytes are 0 and the thousands digit, then hundreds and tens, then units and sign: r = 1, d
      // = 1000 gives v = 1001, bytes 01 00 1C, read as 100.1.
      std::size_t v = (r + d) % 10000;  // 4 digits: 0v vv vS
      std::uint8_t* f = rec + 100 + 3 * d;
      f[0] = static_cast<std::uint8_t>(v / 1000);
      f[1] = static_cast<std::uint8_t>((v / 100 % 10) << 4 | (v / 10 % 10));
      f[2] = static_cast<std::uint8_t>((v % 10) << 4 | (d % 2 ? 0x0D : 0x0C));
    }
  }
  // A batch size of 100000 exceeds the 2500 records, so everything arrives in one batch.
  auto stream = decode_bytes(arrow::Buffer::FromVector(bytes), options, 100000);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  auto batches = drain(*stream);
  ASSERT_EQ(batches.size(), 1u);
  const auto& batch = *batches[0];
  ASSERT_EQ(batch.num_rows(), 2500);
  ASSERT_EQ(batch.num_columns(), 2101);
  const auto& note = static_cast<const arrow::StringArray&>(*batch.column(0));
  EXPECT_EQ(note.null_count(), 25);  // every hundredth record has an all-space note
  // Rows at the ends and either side of 1024 and 2048 check that values stay in their rows as
  // buffers grow.
  for (std::int64_t r : {0, 1, 99, 1023, 1024, 1025, 2047, 2048, 2499}) {
    SCOPED_TRACE(r);
    std::string want;
    for (std::int64_t k = 0; k < r % 100; ++k) want += static_cast<char>('A' + k % 9);
    EXPECT_EQ(note.IsNull(r), want.empty());
    if (!want.empty()) {
      EXPECT_EQ(note.GetString(r), want);
    }
    for (int d : {0, 1, 1000, 2099}) {
      std::int64_t v = (r + d) % 10000;
      std::string text = fmt::format("{}{}.{}", d % 2 ? "-" : "", v / 10, v % 10);
      // A zero value formats as "0.0" without a minus sign, while the format above would give
      // "-0.0" for an odd d.
      if (v == 0) text = "0.0";
      EXPECT_EQ(static_cast<const arrow::Decimal128Array&>(*batch.column(1 + d)).FormatValue(r), text);
    }
  }
  EXPECT_TRUE(batch.ValidateFull().ok());
}

TEST(EbcdicSources, LayoutFromCopybookDecodesARecord) {
  format::EbcdicOptions options{
      fixed({"01 REC.", "   05 A PIC X(3).", "   05 B PIC S9(5) COMP-3.", "   05 C PIC S9(4) COMP."}),
      format::CodePage::Cp037};
  // A is 3 bytes, B's 5 digits and sign pack into 3 bytes (12 34 5D is -12345), and C's S9(4) COMP
  // is 2 bytes (FF FE is -2), 8 bytes in all.
  Bytes record = {0xC1, 0xC2, 0x40, 0x12, 0x34, 0x5D, 0xFF, 0xFE};
  auto stream = decode_bytes(arrow::Buffer::FromVector(record), options, 100);
  ASSERT_TRUE(stream.ok());
  auto batches = drain(*stream);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(cell(*batches[0]->column(0)), "AB");
  EXPECT_EQ(cell(*batches[0]->column(1)), "-12345");
  EXPECT_EQ(cell(*batches[0]->column(2)), "-2");
}

TEST(EbcdicSources, CopybookOfRealSourceFormsDecodesItsRecords) {
  // Continuation lines, listing directives and inline comments around an
  // alphanumeric-edited code, a floating currency amount and a leading zone sign.
  const std::string copybook = "\xEF\xBB\xBF" + fixed({
                                                    "01 REC.",
                                                    "   05 CODE PIC XXXBXXXX VALUE 'A LITERAL THAT RUNS UP TO THE EDGE",
                                                    "-    'OF THE LINE'.",
                                                    "EJECT",
                                                    "   05 PRICE PIC $(4)9.99.  *> up to 9999.99, isn't it",
                                                    "   SKIP2",
                                                    "   05 DELTA PIC S9(3) SIGN LEADING.",
                                                    "   05 REST PIC X(2).",
                                                });
  struct Row {
    format::CodePage page;
    Bytes code, price, delta, rest;  // the text fields as Python's codec of the page encodes them
    std::string want_code, want_price, want_delta, want_rest;
  };
  // The same copybook is decoded under each of the four code pages; the byte values differ per
  // page while PRICE and DELTA keep one layout of 8 and 3 bytes.
  const std::vector<Row> rows = {
      {format::CodePage::Cp037,
       {0x63, 0xEC, 0xFC, 0x40, 0xF1, 0xF2, 0xF3, 0xF4},
       {0x5B, 0xF1, 0xF2, 0xF3, 0xF4, 0x4B, 0xF5, 0xF6},
       {0xD1, 0xF2, 0xF3},
       {0xD6, 0xD2},
       "ÄÖÜ 1234",
       "1234.56",
       "-123",
       "OK"},
      {format::CodePage::Cp273,
       {0x4A, 0xE0, 0x5A, 0x40, 0xF1, 0xF2, 0xF3, 0xF4},
       {0x40, 0x5B, 0xF1, 0xF2, 0xF3, 0x4B, 0xF4, 0xF0},
       {0xC4, 0xF5, 0xF6},
       {0x4A, 0xE0},
       "ÄÖÜ 1234",
       "123.40",
       "456",
       "ÄÖ"},
      {format::CodePage::Cp500,
       {0x4A, 0xC1, 0xC2, 0x40, 0xE7, 0xE8, 0xE9, 0x5A},
       {0x40, 0x40, 0x40, 0x5B, 0xF0, 0x4B, 0xF0, 0xF5},
       {0xB0, 0xF0, 0xF7},
       {0x4F, 0x5A},
       "[AB XYZ]",
       "0.05",
       "-7",
       "!]"},
      {format::CodePage::Cp1140,
       {0x9F, 0x63, 0xC2, 0x40, 0xF1, 0x61, 0xF2, 0xF3},
       {0x5B, 0xF9, 0xF9, 0xF9, 0xF9, 0x4B, 0xF9, 0xF9},
       {0xD1, 0xF2, 0xF3},
       {0x9F, 0x40},
       "€ÄB 1/23",
       "9999.99",
       "-123",
       "€"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(request_name(row.page)));
    Bytes record;
    // Fields are joined in copybook order to form a single 21-byte record.
    for (const Bytes* field : {&row.code, &row.price, &row.delta, &row.rest}) {
      record.insert(record.end(), field->begin(), field->end());
    }
    auto stream = decode_bytes(arrow::Buffer::FromVector(record), format::EbcdicOptions{copybook, row.page}, 10);
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    // PRICE counts 6 digits: three from $(4), one 9 and two after the point, at scale 2.
    EXPECT_EQ(stream->schema->ToString(), "CODE: string\nPRICE: decimal128(6, 2)\nDELTA: int64\nREST: string");
    auto batches = drain(*stream);
    ASSERT_EQ(batches.size(), 1u);
    const auto& batch = *batches[0];
    EXPECT_EQ(cell(*batch.column(0)), row.want_code);
    EXPECT_EQ(cell(*batch.column(1)), row.want_price);
    EXPECT_EQ(cell(*batch.column(2)), row.want_delta);
    EXPECT_EQ(cell(*batch.column(3)), row.want_rest);
  }
}

TEST(EbcdicSources, WideRecordsComeInSmallerBatches) {
  // 12 x 31 x 30 one-digit fields: 11,160 columns of 8-byte values a record.
  std::string copybook = fixed({"01 YEAR.", "   05 MONTH OCCURS 12.", "      10 DAY OCCURS 31."});
  for (int f = 1; f <= 30; ++f) copybook += fixed({fmt::format("         15 F{:02} PIC 9.", f)});
  const std::size_t columns = 12 * 31 * 30, records = 1600;
  Bytes bytes(records * columns);
  // Byte i belongs to record i / columns and column i % columns, so its digit is (record + record
  // * columns + column) % 10, the formula checked below.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 | (i / columns + i) % 10);
  auto stream =
      decode_bytes(arrow::Buffer::FromVector(bytes), format::EbcdicOptions{copybook, format::CodePage::Cp037}, 8192);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  auto batches = drain(*stream);
  ASSERT_GT(batches.size(), 1u);
  std::int64_t seen = 0;
  for (const auto& batch : batches) {
    ASSERT_EQ(batch->num_columns(), static_cast<int>(columns));
    EXPECT_LE(static_cast<std::size_t>(batch->num_rows()) * columns * 8, kMaxBatchBytes);
    // Only the last batch may be shorter; all others hold the same capped number of rows.
    if (&batch != &batches.back()) {
      EXPECT_EQ(batch->num_rows(), batches[0]->num_rows());
    }
    // The first and last row of each batch are checked, with seen giving the record number of row
    // 0.
    for (std::int64_t r : {std::int64_t{0}, batch->num_rows() - 1}) {
      std::size_t record = static_cast<std::size_t>(seen + r);
      for (std::size_t c : {std::size_t{0}, std::size_t{29}, columns - 1}) {
        EXPECT_EQ(static_cast<const arrow::Int64Array&>(*batch->column(static_cast<int>(c))).Value(r),
                  static_cast<std::int64_t>((record + record * columns + c) % 10))
            << "record " << record << " column " << c;
      }
    }
    seen += batch->num_rows();
  }
  EXPECT_EQ(seen, static_cast<std::int64_t>(records));
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::ebcdic
