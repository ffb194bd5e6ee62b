#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruzezivadev2/format/excel/xlsx.h"

// What the cells of a sheet become: column types, column names, and the value
// of each cell in its column.
namespace qv_zederud::ruzezivadev2::format::excel {

// The type a column takes from its cells.
enum class Verdict : std::uint8_t { Int64, Float64, Timestamp, Utf8 };

// The type one cell asks for; nothing for an empty cell.
std::optional<Verdict> verdict_of(const Cell& cell);
// The narrowest type holding both: integers widen to floats, anything else
// mixed becomes text.
std::optional<Verdict> merge(std::optional<Verdict> a, std::optional<Verdict> b);

// Column names from the header texts, by column: blank or missing texts become
// "column_N", repeated names get "_2", "_3", ... until they are unique.
std::vector<std::string> field_names(const std::vector<std::optional<std::string>>& headers);

// A cell as text; nothing for an empty cell.
std::optional<std::string> render(const Cell& cell);
// The same into `out`, reusing its storage; false for an empty cell.
bool render_into(const Cell& cell, std::string& out);
// The shortest decimal text that reads back as `value`, without an exponent.
std::string render_float(double value);

// A calendar date and time of day without a zone, to the millisecond.
struct NaiveDateTime {
  std::int64_t days = 0;     // since 1970-01-01
  std::uint32_t millis = 0;  // since midnight

  std::int64_t micros() const;
  // "2020-01-01T12:30:00", with ".500" only when the milliseconds are not zero.
  std::string text() const;
};

// The date and time of an Excel serial number. In the 1900 system serial 1 is
// 1900-01-01, serial 60 stands for the 29th of February 1900, which never
// was, and has no date, and serial 61 is 1900-03-01; in the 1904 system serial
// 0 is 1904-01-01. Negative serials, years past 9999 and times that round to
// 24:00 have none.
std::optional<NaiveDateTime> naive_of(double serial, bool date1904);

// The integer a float holds exactly: finite, no fraction, magnitude below 2^53.
std::optional<std::int64_t> as_i64(double value);

// ISO 8601 date and time ("2020-01-02T03:04:05.678", a space for the T, an
// optional zone "Z" or "+01:00" taken to UTC) or a date alone (at midnight),
// as microseconds since 1970.
std::optional<std::int64_t> parse_iso_timestamp(std::string_view text);

// One converted cell waiting for its row.
struct Slot {
  enum class Kind : std::uint8_t { Null, Integer, Float, Timestamp, Text };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;  // Integer; microseconds since 1970 for Timestamp
  double number = 0;         // Float
  std::string text;          // Text
};

// The cell converted to a column of type `verdict`; what does not fit is null.
void slot_of(Verdict verdict, const Cell& cell, Slot& out);

}  // namespace qv_zederud::ruzezivadev2::format::excel
