#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "qv_common/result.h"

namespace qv_common {

// An instant in UTC with nanosecond precision, over the whole range of
// four-digit years.
struct UtcTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0..999,999,999

  static UtcTime now();
  // Any int64 count of nanoseconds since the epoch, negative ones included.
  static constexpr UtcTime from_unix_nanos(std::int64_t nanos) {
    constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
    std::int64_t seconds = nanos / kNanosPerSecond;
    std::int64_t rest = nanos % kNanosPerSecond;  // no multiply: it would overflow near the ends of int64
    if (rest < 0) {
      seconds -= 1;
      rest += kNanosPerSecond;
    }
    return UtcTime{seconds, static_cast<std::uint32_t>(rest)};
  }

  auto operator<=>(const UtcTime&) const = default;
  bool operator==(const UtcTime&) const = default;
};

struct DateTimeError {
  std::string message;
};

// RFC 3339: date, 'T', 't' or a space, time with an optional fraction, then 'Z', 'z'
// or a numeric offset "+hh:mm"; converted to UTC. The instant must fall in the
// years 0000 to 9999 once in UTC, so that whatever is read can be written back.
//
// A leap second (second 60, allowed only where UTC reads 23:59:60 on the last day
// of a month) has no instant of its own in a count of seconds that ignores leap
// seconds: it reads as 23:59:59.999999999 of the same day, fraction dropped. That
// keeps the order of instants (never after the following second), keeps the date,
// and writes a text that reads back as the same instant.
Result<UtcTime, DateTimeError> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": a fraction only when the
// nanoseconds are not zero, with 3, 6 or 9 digits.
std::string format_rfc3339(const UtcTime& time);

}  // namespace qv_common
