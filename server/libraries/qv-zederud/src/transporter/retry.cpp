/*
 * Supports the retry loop. classify tells permanent failures from transient ones, delay_after
 * gives the exponential backoff and saturates instead of overflowing, and format_duration renders
 * that delay for the warning that warn_retry logs.
 */
#include "transporter/retry.h"

#include <limits>
#include <thread>

#include <fmt/format.h>

#include "qv_common/log/log.h"

namespace qv_zederud::transporter::retry {

void sleep_for(std::chrono::nanoseconds delay) { std::this_thread::sleep_for(delay); }

// Returns true for a permanent failure and false for a transient one.
bool classify(const TransporterError& error) {
  if (const auto* io = error.as<TransporterError::Io>()) {
    switch (io->error.kind) {
      case IoKind::ConnectionReset:
      case IoKind::ConnectionAborted:
      case IoKind::BrokenPipe:
      case IoKind::WouldBlock:
      case IoKind::TimedOut:
      case IoKind::Interrupted: return false;
      default: return true;
    }
  }
  // An object-store error is permanent unless its kind is Generic.
  if (const auto* store = error.as<TransporterError::ObjectStore>())
    return store->error.kind != StoreErrorKind::Generic;
  // Any other kind of error is treated as permanent.
  return true;
}

std::chrono::nanoseconds delay_after(const RetryPolicy& policy, std::size_t attempt) {
  // Attempts 0 and 1 both use exponent 0; with a base of 200 ms, attempt 3 gives factor 4, so 800
  // ms.
  const std::size_t exponent = attempt == 0 ? 0 : attempt - 1;
  // Capping the factor at 2^32-1 keeps the shift defined for very high attempt counts.
  const std::uint64_t factor =
      exponent >= 32 ? std::numeric_limits<std::uint32_t>::max() : (std::uint64_t{1} << exponent);
  const auto base = policy.base_delay.count();
  if (base <= 0) return std::chrono::nanoseconds(0);
  // Saturate rather than overflow for absurd policies.
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
  const auto ubase = static_cast<std::uint64_t>(base);
  // Comparing against limit / factor detects overflow without doing the multiplication; such cases
  // return the largest duration.
  if (ubase > limit / factor) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(ubase * factor));
}

std::string format_duration(std::chrono::nanoseconds delay) {
  // A negative delay is shown as 0ns.
  const std::uint64_t nanos = delay.count() < 0 ? 0 : static_cast<std::uint64_t>(delay.count());
  struct Unit {
    std::uint64_t size;
    const char* suffix;
  };
  // Whole units with the rest as a fraction, trailing zeros dropped.
  for (const Unit unit : {Unit{1'000'000'000, "s"}, Unit{1'000'000, "ms"}, Unit{1'000, "\u00b5s"}}) {
    // Uses the largest unit that fits: 1,600,000,000 ns gives whole 1 and rest 600,000,000, padded
    // to 9 digits and trimmed to "6", so "1.6s".
    if (nanos < unit.size) continue;
    const std::uint64_t whole = nanos / unit.size;
    std::uint64_t rest = nanos % unit.size;
    if (rest == 0) return fmt::format("{}{}", whole, unit.suffix);
    int digits = 0;
    // digits counts the zeros of the unit size (9, 6 or 3), which pads a rest such as 5 ms into
    // ".005".
    for (std::uint64_t s = unit.size; s > 1; s /= 10) ++digits;
    std::string fraction = fmt::format("{:0{}}", rest, digits);
    while (fraction.ends_with('0')) fraction.pop_back();
    return fmt::format("{}.{}{}", whole, fraction, unit.suffix);
  }
  // Anything under one microsecond, including zero, stays in nanoseconds.
  return fmt::format("{}ns", nanos);
}

void warn_retry(std::string_view label, std::size_t attempt, std::size_t max_attempts, const TransporterError& error,
                std::chrono::nanoseconds delay) {
  qv_common::log::warn("qv_zederud::ruzezivadev2::task",
                       "transporter: transient failure in {} (attempt {}/{}): {}; retrying in {}", label, attempt,
                       max_attempts, error.message(), format_duration(delay));
}

}  // namespace qv_zederud::transporter::retry
