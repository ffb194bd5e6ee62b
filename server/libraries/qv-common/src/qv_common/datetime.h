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
  static UtcTime from_unix_nanos(std::int64_t nanos);

  auto operator<=>(const UtcTime&) const = default;
  bool operator==(const UtcTime&) const = default;
};

struct DateTimeError {
  std::string message;
};

// RFC 3339: date, 'T', 't' or a space, time with an optional fraction, then 'Z', 'z'
// or a numeric offset "+hh:mm"; converted to UTC.
Result<UtcTime, DateTimeError> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": a fraction only when the
// nanoseconds are not zero, with 3, 6 or 9 digits.
std::string format_rfc3339(const UtcTime& time);

}  // namespace qv_common
