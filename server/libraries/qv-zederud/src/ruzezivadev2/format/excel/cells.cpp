/*
 * Turns parsed worksheet cells into typed column values. verdict_of and merge settle a column's
 * type from its cells, field_names builds the column names, and slot_of converts each cell to its
 * column's type, with render_into supplying the text form. Dates arrive in two forms: as Excel
 * serial numbers, which naive_of maps onto days since 1970 using the 1900 or 1904 serial base, or
 * as ISO 8601 text, which parse_iso_timestamp reads. Both end as microseconds since 1970. The
 * calendar helpers count days since 1970-01-01 in the proleptic Gregorian calendar and need no
 * table beyond month lengths.
 */
#include "ruzezivadev2/format/excel/cells.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "qv_common/text.h"
#include "ruzezivadev2/format/names.h"

namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

// 86,400 seconds times 1,000,000, so multiplying a day count by it gives the microsecond offset of
// that day's midnight.
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end of a year. Eras of 400 years hold exactly 146097 days. Trace for 1970-01-01:
  // y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so negative years subtract 399 first to round the era
  // down.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil. Trace for z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy
// 306 and mp 10, giving day 1 of month 1 in year 369 + 1600 + 1 = 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 were counted in the March-based year before, so they move on one year.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // m must lie in 1 to 12; parse_iso_timestamp checks the month before calling.
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of serial 0.
constexpr std::int64_t kSerial0Of1904 = -24107;   // 1904-01-01
// Serial 1 lands on −25567, which is 1900-01-01. From serial 61 on, the base is one day lower
// because serial 60 takes a day no calendar has, so serial 61 gives −25508, which is 1900-03-01.
constexpr std::int64_t kSerial0Below60 = -25568;  // 1899-12-31
constexpr std::int64_t kSerial0From61 = -25569;   // 1899-12-30, past the missing leap day

// A fixed-width unsigned number of `width` digits at `at`.
bool digits(std::string_view s, std::size_t at, std::size_t width, unsigned& out) {
  // The bounds check comes before any character is read, so a caller can rely on a true result to
  // mean those positions exist.
  if (at + width > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// hh:mm[:ss[.fraction]] at `at`, to microseconds since midnight.
bool parse_time(std::string_view s, std::size_t& at, std::int64_t& micros) {
  unsigned h, m, sec = 0;
  // The check on at + 2 keeps s[at + 2] inside the text once the two hour digits have been found.
  if (!digits(s, at, 2, h) || at + 2 >= s.size() || s[at + 2] != ':' || !digits(s, at + 3, 2, m)) return false;
  at += 5;
  std::int64_t fraction = 0;
  if (at < s.size() && s[at] == ':') {
    if (!digits(s, at + 1, 2, sec)) return false;
    at += 3;
    if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
      std::size_t first = ++at;
      // Each fraction digit is worth a tenth of the one before, starting at 100,000 µs: ".5" gives
      // 500,000 and ".678" gives 678,000. Past the sixth digit the scale is 0, so further digits
      // are consumed but add nothing.
      std::int64_t scale = 100000;
      for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
        fraction += (s[at] - '0') * scale;
        scale /= 10;
      }
      // A separator with no digit after it is rejected.
      if (at == first) return false;
    }
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  micros = ((static_cast<std::int64_t>(h) * 60 + m) * 60 + sec) * 1'000'000 + fraction;
  return true;
}

// "Z", "+hh", "+hhmm" or "+hh:mm" at `at`, as microseconds east of UTC.
bool parse_zone(std::string_view s, std::size_t& at, std::int64_t& offset) {
  // Only called with at inside the text, so s[at] is readable.
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
    offset = 0;
    return true;
  }
  if (s[at] != '+' && s[at] != '-') return false;
  int sign = s[at] == '-' ? -1 : 1;
  unsigned h, m = 0;
  if (!digits(s, at + 1, 2, h)) return false;
  at += 3;
  // After the hours, any remaining characters must be two minute digits, with or without a colon;
  // a trailing character of any other kind fails here.
  if (at < s.size()) {
    std::size_t from = s[at] == ':' ? at + 1 : at;
    if (!digits(s, from, 2, m)) return false;
    at = from + 2;
  }
  if (h > 23 || m > 59) return false;
  // For "-05:30" this gives −(5 × 60 + 30) × 60,000,000 = −19,800,000,000 µs.
  offset = sign * (static_cast<std::int64_t>(h) * 60 + m) * 60'000'000;
  return true;
}

}  // namespace

std::optional<Verdict> verdict_of(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Empty: return std::nullopt;
    case CellKind::Integer: return Verdict::Int64;
    // A float with no fraction and magnitude under 2^53 counts as an integer, so 3.0 asks for
    // Int64 while 3.5 asks for Float64.
    case CellKind::Float: return as_i64(cell.number) ? Verdict::Int64 : Verdict::Float64;
    case CellKind::DateTime: return cell.duration ? Verdict::Float64 : Verdict::Timestamp;
    case CellKind::IsoDateTime: return Verdict::Timestamp;
    case CellKind::Text:
    case CellKind::SharedText:
    case CellKind::Boolean:
    case CellKind::IsoDuration:
    case CellKind::Error: return Verdict::Utf8;
  }
  // Reached only for a kind value outside the enumerators.
  return std::nullopt;
}

std::optional<Verdict> merge(std::optional<Verdict> a, std::optional<Verdict> b) {
  if (!a) return b;
  // An empty side leaves the other unchanged.
  if (!b || *a == *b) return a;
  // Example: Int64 with Float64 gives Float64, while Int64 with Timestamp, or Timestamp with Utf8,
  // gives Utf8. The result does not depend on the order of a and b.
  bool numbers = (*a == Verdict::Int64 || *a == Verdict::Float64) && (*b == Verdict::Int64 || *b == Verdict::Float64);
  return numbers ? Verdict::Float64 : Verdict::Utf8;
}

std::vector<std::string> field_names(const std::vector<std::optional<std::string>>& headers) {
  std::vector<std::string> names;
  names.reserve(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    std::string_view text = headers[i] ? qv_common::text::trim(*headers[i]) : std::string_view{};
    // Names are numbered from 1 by column position, so a blank third header becomes column_3. A
    // header of only spaces counts as blank after trimming.
    names.push_back(text.empty() ? fmt::format("column_{}", i + 1) : std::string(text));
  }
  return unique_names(std::move(names));
}

std::string render_float(double value) {
  char buffer[400];  // the longest fixed form of a double is about 330 characters
  // Fixed notation without a precision gives the shortest digits that read back exactly: 0.1
  // renders "0.1" and 1e20 renders "100000000000000000000". Should the conversion still fail,
  // fmt's default form is used.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", value);
  return std::string(buffer, end);
}

bool render_into(const Cell& cell, std::string& out) {
  switch (cell.kind) {
    case CellKind::Empty: return false;
    case CellKind::Integer: {
      char buffer[24];
      // 24 bytes hold the 20 characters of the most negative int64, so the conversion cannot run
      // out of room.
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, cell.integer);
      out.assign(buffer, end);
      return true;
    }
    case CellKind::Float: out = render_float(cell.number); return true;
    case CellKind::DateTime: {
      // Durations, and serials with no date such as 60 in the 1900 system or negative ones, render
      // as the plain number.
      auto naive = cell.duration ? std::nullopt : naive_of(cell.number, cell.date1904);
      out = naive ? naive->text() : render_float(cell.number);
      return true;
    }
    case CellKind::Boolean: out = cell.boolean ? "true" : "false"; return true;
    case CellKind::Text:
    case CellKind::SharedText:
    case CellKind::IsoDateTime:
    case CellKind::IsoDuration:
    case CellKind::Error: out.assign(cell.text); return true;
  }
  return false;
}

std::optional<std::string> render(const Cell& cell) {
  std::string out;
  if (!render_into(cell, out)) return std::nullopt;
  return out;
}

// Example: days 1 and millis 500 give 86,400,000,000 + 500,000 = 86,400,500,000.
std::int64_t NaiveDateTime::micros() const { return days * kMicrosPerDay + static_cast<std::int64_t>(millis) * 1000; }

std::string NaiveDateTime::text() const {
  Civil date = civil_from_days(days);
  // Example: 45,296,500 millis is 45,296 seconds, written 12:34:56 and followed by ".500".
  unsigned seconds = millis / 1000;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day, seconds / 3600,
                                seconds / 60 % 60, seconds % 60);
  if (millis % 1000 != 0) out += fmt::format(".{:03}", millis % 1000);
  return out;
}

std::optional<NaiveDateTime> naive_of(double serial, bool date1904) {
  // Far past 9999-12-31 in either system; keeps the conversion from overflowing.
  if (!std::isfinite(serial) || serial < 0 || serial >= 3'000'000) return std::nullopt;
  // Example: 45000.75 in the 1900 system has days 45000, above 60, so base −25569 gives day 19431,
  // which is 2023-03-15. Then 0.75 × 86400 = 64800 seconds gives 18:00:00.
  double whole = std::floor(serial);
  auto days = static_cast<std::int64_t>(whole);
  std::int64_t base;
  if (date1904)
    base = kSerial0Of1904;
  else if (days == 60)
    return std::nullopt;
  else
    base = days > 60 ? kSerial0From61 : kSerial0Below60;

  double seconds = (serial - whole) * 86400.0;
  double second = std::floor(seconds);
  // Milliseconds are rounded, not truncated, so a serial a hair under a whole second still lands
  // on that second.
  auto millis = static_cast<std::int64_t>(std::llround((seconds - second) * 1000.0));
  auto whole_seconds = static_cast<std::int64_t>(second);
  // Rounding can reach 1000. Carrying it keeps millis under 1000, and a carry into second 86400 is
  // refused below rather than moved to the next day.
  if (millis == 1000) {
    ++whole_seconds;
    millis = 0;
  }
  if (whole_seconds >= 86400) return std::nullopt;
  NaiveDateTime out{base + days, static_cast<std::uint32_t>(whole_seconds * 1000 + millis)};
  if (civil_from_days(out.days).year > 9999) return std::nullopt;
  return out;
}

std::optional<std::int64_t> as_i64(double value) {
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  // Below 2^53 every integer is exact in a double, so the cast keeps the value; ±2^53 and anything
  // beyond are refused.
  if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> parse_iso_timestamp(std::string_view s) {
  unsigned year, month, day;
  // digits confirms the first four characters exist, and the size check then keeps s[4], s[7] and
  // the month and day positions in range before they are read.
  if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || s[7] != '-' || !digits(s, 5, 2, month) ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  // Day ranges follow leap years: 2020-02-29 passes and 2021-02-29 fails.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  std::int64_t micros = days_from_civil(year, month, day) * kMicrosPerDay;
  if (s.size() == 10) return micros;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  std::size_t at = 11;
  std::int64_t time = 0, offset = 0;
  if (!parse_time(s, at, time)) return std::nullopt;
  // A time without a zone is taken as UTC; after a zone, any characters left fail the next check.
  if (at < s.size() && !parse_zone(s, at, offset)) return std::nullopt;
  if (at != s.size()) return std::nullopt;
  // Subtracting the eastward offset gives UTC: "2020-01-02T03:04:05+01:00" yields 02:04:05 UTC on
  // that day.
  return micros + time - offset;
}

void slot_of(Verdict verdict, const Cell& cell, Slot& out) {
  // Null is set first, so any case that cannot convert leaves the slot null. out.text is only
  // written on the text path, which reuses its storage.
  out.kind = Slot::Kind::Null;
  switch (verdict) {
    case Verdict::Int64:
      if (cell.kind == CellKind::Integer) {
        out.kind = Slot::Kind::Integer;
        out.integer = cell.integer;
      } else if (cell.kind == CellKind::Float) {
        // A float with a fraction in an Int64 column becomes null.
        if (auto integer = as_i64(cell.number)) {
          out.kind = Slot::Kind::Integer;
          out.integer = *integer;
        }
      }
      return;
    case Verdict::Float64:
      if (cell.kind == CellKind::Integer) {
        out.kind = Slot::Kind::Float;
        out.number = static_cast<double>(cell.integer);
      } else if (cell.kind == CellKind::Float || (cell.kind == CellKind::DateTime && cell.duration)) {
        out.kind = Slot::Kind::Float;
        out.number = cell.number;
      }
      return;
    case Verdict::Timestamp:
      if (cell.kind == CellKind::DateTime && !cell.duration) {
        if (auto naive = naive_of(cell.number, cell.date1904)) {
          out.kind = Slot::Kind::Timestamp;
          out.integer = naive->micros();
        }
      } else if (cell.kind == CellKind::IsoDateTime) {
        if (auto micros = parse_iso_timestamp(cell.text)) {
          out.kind = Slot::Kind::Timestamp;
          out.integer = *micros;
        }
      }
      return;
    case Verdict::Utf8:
      // render_into fails only for an empty cell, which stays null.
      if (render_into(cell, out.text)) out.kind = Slot::Kind::Text;
      return;
  }
}

}  // namespace qv_zederud::ruzezivadev2::format::excel
