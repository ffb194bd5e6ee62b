/*
 * Reads and writes RFC 3339 timestamps as UtcTime, a count of seconds since the Unix epoch that
 * ignores leap seconds, plus nanoseconds. parse_rfc3339 walks the text with Cursor, which consumes
 * fixed-width digit fields and single characters, then checks ranges with std::chrono's civil
 * calendar, applies the offset and bounds the instant to the years 0000 to 9999. format_rfc3339
 * reverses this, using floor division so that instants before 1970 split into the right day and
 * time. Every parse error goes through invalid, which quotes an excerpt of the input.
 */
#include "qv_common/datetime.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "qv_common/text.h"

namespace qv_common {
namespace {

using namespace std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity, unlike C++ division: floor_div(-1, 86400) is -1, so one second
// before the epoch falls on 1969-12-31.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z
constexpr std::int64_t kFirstSecond = sys_days{year(0) / 1 / 1}.time_since_epoch().count() * kSecondsPerDay;
constexpr std::int64_t kLastSecond = sys_days{year(10000) / 1 / 1}.time_since_epoch().count() * kSecondsPerDay - 1;

// 23:59:59 UTC on the last day of a month: the only second a leap second may follow.
bool is_last_second_of_a_month(std::int64_t secs) {
  const std::int64_t next = secs + 1;
  // secs is 23:59:59 only when the next second starts a day; that day must then be the first of a
  // month.
  if (floor_div(next, kSecondsPerDay) * kSecondsPerDay != next) return false;
  // next is a whole number of days here, so truncating division is exact even before 1970.
  return year_month_day{sys_days(std::chrono::days(next / kSecondsPerDay))}.day() == std::chrono::day(1);
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  std::optional<char> peek() const { return done() ? std::nullopt : std::optional<char>(text_[pos_]); }
  void skip() { ++pos_; }
  // Exactly n digits.
  std::optional<int> digits(int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) {
      // A short or non-digit field fails without putting back the digits already read; every
      // caller treats that failure as final.
      if (done() || text_[pos_] < '0' || text_[pos_] > '9') return std::nullopt;
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }
  bool literal(char c) {
    if (done() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

DateTimeError invalid(std::string_view text, std::string_view why) {
  return DateTimeError{fmt::format("{} (in '{}')", why, text::excerpt(text))};
}

}  // namespace

UtcTime UtcTime::now() {
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return from_unix_nanos(ns);
}

Result<UtcTime, DateTimeError> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  auto year = c.digits(4);
  if (!year || !c.literal('-')) return invalid(text, "input contains invalid characters");
  auto month = c.digits(2);
  if (!month || !c.literal('-')) return invalid(text, "input contains invalid characters");
  auto day = c.digits(2);
  if (!day) return invalid(text, "input contains invalid characters");
  // literal consumes only on a match, so the three separators are tried in turn.
  if (!(c.literal('T') || c.literal('t') || c.literal(' '))) return invalid(text, "input contains invalid characters");
  auto hour = c.digits(2);
  if (!hour || !c.literal(':')) return invalid(text, "input contains invalid characters");
  auto minute = c.digits(2);
  if (!minute || !c.literal(':')) return invalid(text, "input contains invalid characters");
  auto second = c.digits(2);
  if (!second) return invalid(text, "input contains invalid characters");
  std::uint32_t nanos = 0;
  if (c.literal('.')) {
    int count = 0;
    // Digits past the ninth are consumed but dropped, truncating to nanoseconds; shorter fractions
    // are scaled up afterwards: ".5" gives 5, then 500000000.
    while (auto ch = c.peek()) {
      if (*ch < '0' || *ch > '9') break;
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(*ch - '0');
      ++count;
      c.skip();
    }
    if (count == 0) return invalid(text, "input contains invalid characters");
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offset = 0;
  // 'Z' keeps the offset at 0.
  if (c.literal('Z') || c.literal('z')) {
  } else if (auto sign = c.peek(); sign && (*sign == '+' || *sign == '-')) {
    c.skip();
    auto oh = c.digits(2);
    if (!oh || !c.literal(':')) return invalid(text, "input contains invalid characters");
    auto om = c.digits(2);
    if (!om) return invalid(text, "input contains invalid characters");
    if (*oh > 23 || *om > 59) return invalid(text, "input is out of range");
    // "+02:30" gives 9000 seconds, subtracted below, so 12:00+02:30 is 09:30 UTC.
    offset = (*oh * 3600 + *om * 60) * (*sign == '-' ? -1 : 1);
  } else if (c.done()) {
    return invalid(text, "premature end of input");
  } else {
    return invalid(text, "input contains invalid characters");
  }
  if (!c.done()) return invalid(text, "trailing input");

  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // Second 60 passes here; whether it may stand is checked after the offset is applied, as only
  // UTC says where a leap second may fall.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return invalid(text, "input is out of range");
  const bool leap_second = *second == 60;
  std::int64_t days = sys_days(date).time_since_epoch().count();
  // A leap second is counted as second 59: "2000-01-01T00:59:60+01:00" becomes 23:59:59 UTC on
  // 1999-12-31, which is_last_second_of_a_month accepts.
  std::int64_t secs = days * kSecondsPerDay + *hour * 3600 + *minute * 60 + (leap_second ? 59 : *second) - offset;
  if (leap_second) {
    if (!is_last_second_of_a_month(secs)) return invalid(text, "input is out of range");
    nanos = 999'999'999;
  }
  // The bound follows the offset, so "0000-01-01T00:30:00+01:00" is refused: in UTC it is 23:30 of
  // the year before 0000.
  if (secs < kFirstSecond || secs > kLastSecond)
    return invalid(text, "instant is out of range: in UTC it must fall in the years 0000 to 9999");
  return UtcTime{secs, nanos};
}

std::string format_rfc3339(const UtcTime& time) {
  // floor_div keeps rest within 0..86399 before 1970: seconds -1 give day -1 and rest 86399, that
  // is 1969-12-31T23:59:59Z.
  std::int64_t days = floor_div(time.seconds, kSecondsPerDay);
  std::int64_t rest = time.seconds - days * kSecondsPerDay;
  year_month_day date{sys_days(std::chrono::days(days))};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), rest / 3600,
                                (rest / 60) % 60, rest % 60);
  if (time.nanos != 0) {
    // The shortest exact width of 3, 6 or 9 digits: 500000000 prints ".500", 1500000 prints
    // ".001500" and 1500 prints ".000001500".
    if (time.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", time.nanos / 1'000'000);
    } else if (time.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", time.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", time.nanos);
    }
  }
  out += 'Z';
  return out;
}

}  // namespace qv_common
