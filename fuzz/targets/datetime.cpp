// RFC 3339 date-times: whatever is read is written back and read again as the
// same instant, and every instant of the supported years is written in a form
// that reads back.
#include <cstring>
#include <string>

#include "qv_common/datetime.h"
#include "target.h"

namespace {

using qv_common::UtcTime;

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z
constexpr std::int64_t kFirstSecond = -62167219200;
constexpr std::int64_t kLastSecond = 253402300799;

void check_written_reads_back(const UtcTime& time) {
  const std::string text = qv_common::format_rfc3339(time);
  auto again = qv_common::parse_rfc3339(text);
  QV_FUZZ_CHECK(again.ok(), text + ": " + (again.ok() ? "" : again.error().message));
  QV_FUZZ_CHECK(*again == time, text + " reads back as another instant");
}

}  // namespace

QV_FUZZ_TARGET(datetime) {
  auto parsed = qv_common::parse_rfc3339({reinterpret_cast<const char*>(data), size});
  if (parsed.ok()) {
    QV_FUZZ_CHECK(parsed->nanos < 1'000'000'000, "nanoseconds out of range");
    check_written_reads_back(*parsed);
  }
  // the first 12 bytes as an instant anywhere in the supported range
  if (size >= 12) {
    std::uint64_t raw;
    std::uint32_t nanos;
    std::memcpy(&raw, data, 8);
    std::memcpy(&nanos, data + 8, 4);
    const auto span = static_cast<std::uint64_t>(kLastSecond - kFirstSecond) + 1;
    check_written_reads_back(UtcTime{kFirstSecond + static_cast<std::int64_t>(raw % span), nanos % 1'000'000'000});
    std::int64_t unix_nanos;
    std::memcpy(&unix_nanos, data, 8);
    check_written_reads_back(UtcTime::from_unix_nanos(unix_nanos));
  }
}
