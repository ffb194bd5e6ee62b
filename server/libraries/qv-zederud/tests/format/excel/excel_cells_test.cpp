/*
 * Tests the Excel cell layer. It converts serial day numbers in both date systems to naive
 * timestamps, renders cells as text and gives each cell a column verdict. It also merges verdicts
 * down a column, names header fields, fills typed slots from cells and classifies number-format
 * codes. The builders at the top make `Cell` values the way a reader would, setting the kind plus
 * the value fields that kind uses. Every test is table-driven, and `std::nullopt` stands for "no
 * value" wherever a result is optional.
 */
#include "ruzezivadev2/format/excel/cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "format/excel/excel_support.h"

namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

using testing::iso_micros;

// A cell of `kind` whose value fields `fill` sets.
template <class Fill>
Cell cell(CellKind kind, Fill fill) {
  Cell c;
  c.kind = kind;
  // `fill` runs after `kind` is set, so each builder only has to set value fields.
  fill(c);
  return c;
}
Cell integer(std::int64_t v) {
  // Both `integer` and `number` are set, as a reader would set them. Render uses the exact
  // integer: -9007199254740993 prints in full, though its double rounds to -9007199254740992.
  return cell(CellKind::Integer, [&](Cell& c) {
    c.integer = v;
    c.number = static_cast<double>(v);
  });
}
Cell number(double v) {
  return cell(CellKind::Float, [&](Cell& c) { c.number = v; });
}
// By default the serial is in the 1900 system and is not a duration, which is how most date cells
// arrive.
Cell date(double serial, bool duration = false, bool date1904 = false) {
  return cell(CellKind::DateTime, [&](Cell& c) {
    c.number = serial;
    c.duration = duration;
    c.date1904 = date1904;
  });
}
// The caller picks the kind because several kinds (plain, shared, ISO text, error) all carry their
// value in `text`.
Cell text(CellKind kind, std::string_view v) {
  return cell(kind, [&](Cell& c) { c.text = v; });
}
Cell boolean(bool v) {
  return cell(CellKind::Boolean, [&](Cell& c) { c.boolean = v; });
}

// Turns the optional naive date into optional text, so one table can hold both the valid and the
// rejected serials.
std::optional<std::string> naive_text(double serial, bool date1904) {
  auto naive = naive_of(serial, date1904);
  return naive ? std::optional(naive->text()) : std::nullopt;
}

// The 1900 system counts a 29 February 1900 that never existed as serial 60. So 60, and any time
// of day within it, has no date, and 61 maps to 1 March. In the 1904 system the same instant sits
// 1462 days lower: 43831.52… against 42369.52…. The fraction 0.52083912037 of a day is 45000.5 s,
// which is 12:30:00.500. 0.9996 s carries into the next second, so time is rounded to the
// millisecond.
TEST(ExcelSerialDates, BothDateSystems) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double serial;
    bool date1904;
    std::optional<std::string> want;
  } cases[] = {
      {0, false, "1899-12-31T00:00:00"},
      {1, false, "1900-01-01T00:00:00"},
      {59, false, "1900-02-28T00:00:00"},
      {59.5, false, "1900-02-28T12:00:00"},
      {60, false, std::nullopt},  // the 29th of February 1900 never was
      {60.75, false, std::nullopt},
      {61, false, "1900-03-01T00:00:00"},
      {366, false, "1900-12-31T00:00:00"},
      {43831, false, "2020-01-01T00:00:00"},
      {43831.52083912037, false, "2020-01-01T12:30:00.500"},
      {2958465, false, "9999-12-31T00:00:00"},
      {2958466, false, std::nullopt},
      {-1, false, std::nullopt},
      {nan, false, std::nullopt},
      {1 + 0.9996 / 86400, false, "1900-01-01T00:00:01"},  // 999.6 ms carry into the next second
      {1 + 86399.9996 / 86400, false, std::nullopt},       // rounds to 24:00:00
      {0, true, "1904-01-01T00:00:00"},
      {1, true, "1904-01-02T00:00:00"},
      {60, true, "1904-03-01T00:00:00"},  // 1904 was a leap year: nothing skipped
      {42369.52083912037, true, "2020-01-01T12:30:00.500"},
  };
  for (const auto& c : cases) EXPECT_EQ(naive_text(c.serial, c.date1904), c.want) << c.serial << " 1904=" << c.date1904;
  // Midnight has no fraction, so `iso_micros` prints no fractional part.
  EXPECT_EQ(iso_micros(naive_of(61, false)->micros()), "1900-03-01T00:00:00");
  // 12:30:00.5 on 2020-01-01, counted in microseconds since 1970.
  EXPECT_EQ(naive_of(43831.52083912037, false)->micros(), 1577881800500000);
}

// Floats print in their shortest round-trip form without an exponent: 1e20 is spelled out, 1e-7
// becomes 0.0000001 and 3.0 drops its ".0". A duration prints its raw serial, and serial 60 falls
// back to its number because it has no date. Text passes through untrimmed, and a default `Cell`
// renders nothing.
TEST(ExcelCells, RenderEveryKind) {
  struct Case {
    Cell cell;
    std::optional<std::string> want;
  } cases[] = {
      {integer(42), "42"},
      {integer(-9007199254740993), "-9007199254740993"},
      {number(2.5), "2.5"},
      {number(3.0), "3"},
      {number(0.1), "0.1"},
      {number(-0.5), "-0.5"},
      {number(1e20), "100000000000000000000"},
      {number(1e-7), "0.0000001"},
      {number(1.0 / 3), "0.3333333333333333"},
      {boolean(true), "true"},
      {boolean(false), "false"},
      {date(1.5, true), "1.5"},
      {date(60), "60"},
      {date(61), "1900-03-01T00:00:00"},
      {date(43831.52083912037), "2020-01-01T12:30:00.500"},
      {text(CellKind::Text, " as is "), " as is "},
      {text(CellKind::SharedText, "shared"), "shared"},
      {text(CellKind::IsoDateTime, "2020-01-02T03:04:05"), "2020-01-02T03:04:05"},
      {text(CellKind::IsoDuration, "PT1H"), "PT1H"},
      {text(CellKind::Error, "#N/A"), "#N/A"},
      {Cell{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.cell), c.want) << (c.want ? *c.want : "none");
}

// Whole floats count as `Int64` only below 2^53, and a duration counts as `Float64`. ISO
// durations, booleans and errors are all `Utf8`, and an empty cell gives no verdict.
TEST(ExcelCells, VerdictsAndWidening) {
  using V = std::optional<Verdict>;
  struct OfCase {
    Cell cell;
    V want;
  } of[] = {
      {integer(1), Verdict::Int64},
      {number(2.0), Verdict::Int64},
      {number(2.5), Verdict::Float64},
      {number(9007199254740992.0), Verdict::Float64},  // 2^53 is past exact integers
      {date(1.5, true), Verdict::Float64},
      {date(43831), Verdict::Timestamp},
      {text(CellKind::IsoDateTime, "2020-01-01"), Verdict::Timestamp},
      {text(CellKind::IsoDuration, "PT1H"), Verdict::Utf8},
      {text(CellKind::SharedText, "x"), Verdict::Utf8},
      {boolean(true), Verdict::Utf8},
      {text(CellKind::Error, "#REF!"), Verdict::Utf8},
      {Cell{}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(of); ++i) EXPECT_EQ(verdict_of(of[i].cell), of[i].want) << "case " << i;

  // `nullopt` leaves the other side unchanged, and `Int64` with `Float64` widens to `Float64` in
  // either order. Any other mix of different verdicts falls back to `Utf8`.
  struct MergeCase {
    V a, b, want;
  } merges[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, Verdict::Int64, Verdict::Int64},
      {Verdict::Timestamp, std::nullopt, Verdict::Timestamp},
      {Verdict::Int64, Verdict::Int64, Verdict::Int64},
      {Verdict::Int64, Verdict::Float64, Verdict::Float64},
      {Verdict::Float64, Verdict::Int64, Verdict::Float64},
      {Verdict::Int64, Verdict::Timestamp, Verdict::Utf8},
      {Verdict::Timestamp, Verdict::Float64, Verdict::Utf8},
      {Verdict::Utf8, Verdict::Int64, Verdict::Utf8},
  };
  for (const auto& m : merges) {
    EXPECT_EQ(merge(m.a, m.b), m.want);
  }
}

// Blank or missing headers become `column_N`, where N is the 1-based position. In the second call,
// the third "Amount" skips the taken "Amount_2" to become "Amount_3". The no-break space becomes
// "column_5", so the literal "column_5" that follows gets "_2".
TEST(ExcelCells, FieldNames) {
  using H = std::optional<std::string>;
  EXPECT_EQ(field_names({H("Amount"), H("   "), H("Amount"), std::nullopt}),
            (std::vector<std::string>{"Amount", "column_2", "Amount_2", "column_4"}));
  // Trimmed names collide too; a suffix never repeats a name given earlier;
  // Unicode white space (here a no-break space) counts as blank.
  EXPECT_EQ(field_names({H(" Amount "), H("Amount_2"), H("Amount"), H("Amount"), H("\u00a0"), H("column_5")}),
            (std::vector<std::string>{"Amount", "Amount_2", "Amount_3", "Amount_4", "column_5", "column_5_2"}));
  EXPECT_EQ(field_names({std::nullopt}), (std::vector<std::string>{"column_1"}));
}

// Only whole values of magnitude below 2^53 convert, which matches the verdict test where 2^53 is
// `Float64`; -0.0 gives plain 0.
TEST(ExcelCells, WholeFloats) {
  EXPECT_EQ(as_i64(3.0), 3);
  EXPECT_EQ(as_i64(-3.0), -3);
  EXPECT_EQ(as_i64(-0.0), 0);
  EXPECT_EQ(as_i64(9007199254740991.0), 9007199254740991);
  EXPECT_EQ(as_i64(9007199254740992.0), std::nullopt);
  EXPECT_EQ(as_i64(-9007199254740992.0), std::nullopt);
  EXPECT_EQ(as_i64(3.5), std::nullopt);
  EXPECT_EQ(as_i64(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(as_i64(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

// Either `T` or a space may separate date and time, and seconds may be left out. Fractions are
// cut, not rounded, to microseconds (.1234567 → .123456). An offset is folded into UTC: 23:30 at
// -0100 becomes 00:30 on the next day. Real calendar checks reject 1900-02-29, 24:00 and trailing
// text.
TEST(ExcelCells, IsoTimestampTexts) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"2020-01-02T03:04:05", "2020-01-02T03:04:05"},
      {"2020-01-02 03:04:05.678", "2020-01-02T03:04:05.678000"},
      {"2020-01-02T03:04:05.1234567", "2020-01-02T03:04:05.123456"},
      {"2020-01-02T03:04", "2020-01-02T03:04:00"},
      {"2020-01-02T03:04:05Z", "2020-01-02T03:04:05"},
      {"2020-01-02T03:04:05+01:00", "2020-01-02T02:04:05"},
      {"2020-01-02T23:30:00-0100", "2020-01-03T00:30:00"},
      {"2020-01-02", "2020-01-02T00:00:00"},
      {"1900-02-28", "1900-02-28T00:00:00"},
      {"2020-02-30", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2020-01-02T24:00:00", std::nullopt},
      {"2020-01-02T03:04:05 junk", std::nullopt},
      {"2020-01-02T", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto micros = parse_iso_timestamp(c.text);
    EXPECT_EQ(micros ? std::optional(iso_micros(*micros)) : std::nullopt, c.want) << c.text;
  }
}

// One `Slot` is reused across all cases, so each call must set `kind` itself rather than keep the
// previous case's state. A cell that does not fit the verdict becomes `Null`: 2.5 under `Int64`,
// the text "7", a non-duration date under `Float64`, or a plain number under `Timestamp`.
TEST(ExcelCells, SlotsByVerdict) {
  struct Case {
    Verdict verdict;
    Cell cell;
    Slot::Kind kind;
    std::string value;  // the integer, float, timestamp or text
  } cases[] = {
      {Verdict::Int64, integer(7), Slot::Kind::Integer, "7"},
      {Verdict::Int64, number(2.0), Slot::Kind::Integer, "2"},
      {Verdict::Int64, number(2.5), Slot::Kind::Null, ""},
      {Verdict::Int64, text(CellKind::Text, "7"), Slot::Kind::Null, ""},
      {Verdict::Float64, integer(3), Slot::Kind::Float, "3"},
      {Verdict::Float64, date(1.25, true), Slot::Kind::Float, "1.25"},
      {Verdict::Float64, date(1.25), Slot::Kind::Null, ""},
      {Verdict::Timestamp, date(61), Slot::Kind::Timestamp, "1900-03-01T00:00:00"},
      {Verdict::Timestamp, date(60), Slot::Kind::Null, ""},
      {Verdict::Timestamp, date(1.5, true), Slot::Kind::Null, ""},
      {Verdict::Timestamp, text(CellKind::IsoDateTime, "2021-02-03"), Slot::Kind::Timestamp, "2021-02-03T00:00:00"},
      {Verdict::Timestamp, text(CellKind::IsoDateTime, "soon"), Slot::Kind::Null, ""},
      {Verdict::Timestamp, number(43831), Slot::Kind::Null, ""},
      {Verdict::Utf8, boolean(true), Slot::Kind::Text, "true"},
      {Verdict::Utf8, date(60), Slot::Kind::Text, "60"},
      {Verdict::Utf8, Cell{}, Slot::Kind::Null, ""},
  };
  Slot slot;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    slot_of(c.verdict, c.cell, slot);
    EXPECT_EQ(slot.kind, c.kind) << "case " << i;
    switch (slot.kind) {
      case Slot::Kind::Integer: EXPECT_EQ(std::to_string(slot.integer), c.value) << "case " << i; break;
      // fmt's shortest form prints 3.0 as "3", matching the table.
      case Slot::Kind::Float: EXPECT_EQ(fmt::format("{}", slot.number), c.value) << "case " << i; break;
      case Slot::Kind::Timestamp: EXPECT_EQ(iso_micros(slot.integer), c.value) << "case " << i; break;
      case Slot::Kind::Text: EXPECT_EQ(slot.text, c.value) << "case " << i; break;
      case Slot::Kind::Null: break;
    }
  }
}

// Date letters inside quotes or after a backslash do not count, and neither do conditions, colours
// or a locale prefix. A bracketed elapsed hour, minute or second makes a `Duration`, and "@" stays
// `Number`.
TEST(ExcelNumberFormats, DatesTimesAndDurations) {
  struct Case {
    const char* code;
    FormatClass want;
  } cases[] = {
      {"General", FormatClass::Number},
      {"0.00", FormatClass::Number},
      {"0.00E+00", FormatClass::Number},
      {"#,##0_);[Red](#,##0)", FormatClass::Number},
      {"[>=100]0;0.0", FormatClass::Number},
      {"\"days: \"0", FormatClass::Number},
      {"0\\d", FormatClass::Number},
      {"@", FormatClass::Number},
      {"yyyy-mm-dd", FormatClass::DateTime},
      {"d-mmm-yy", FormatClass::DateTime},
      {"h:mm AM/PM", FormatClass::DateTime},
      {"[$-409]dddd, mmmm d, yyyy", FormatClass::DateTime},
      {"yyyy-mm-dd h:mm:ss", FormatClass::DateTime},
      {"[h]:mm:ss", FormatClass::Duration},
      {"[hh]:mm:ss", FormatClass::Duration},
      {"[mm]:ss", FormatClass::Duration},
      {"[s]", FormatClass::Duration},
  };
  for (const auto& c : cases) EXPECT_EQ(format_class(c.code), c.want) << c.code;
  // The built-in ids map to classes without any code text being parsed.
  EXPECT_EQ(builtin_format_class(0), FormatClass::Number);
  EXPECT_EQ(builtin_format_class(14), FormatClass::DateTime);
  EXPECT_EQ(builtin_format_class(22), FormatClass::DateTime);
  EXPECT_EQ(builtin_format_class(46), FormatClass::Duration);
  EXPECT_EQ(builtin_format_class(49), FormatClass::Number);
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::excel
