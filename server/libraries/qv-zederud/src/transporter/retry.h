#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "qv_zederud/error.h"
#include "transporter/interrupt.h"

// Retrying one labelled step of a pair.
namespace qv_zederud::transporter::retry {

struct RetryPolicy {
  std::size_t max_attempts = 4;
  std::chrono::nanoseconds base_delay = std::chrono::milliseconds(200);
};

// Waits between attempts; tests pass one that records instead of sleeping.
using Sleeper = std::function<void(std::chrono::nanoseconds)>;
void sleep_for(std::chrono::nanoseconds delay);

// True when retrying cannot help. Transient are only the I/O kinds connection
// reset, connection aborted, broken pipe, would block, timed out and
// interrupted, and the object store's generic errors.
bool classify(const TransporterError& error);

// The delay after the given failed attempt (1-based): base * 2^(attempt-1).
std::chrono::nanoseconds delay_after(const RetryPolicy& policy, std::size_t attempt);

// A duration as "200ms", "1.6s", "1.5µs", "0ns".
std::string format_duration(std::chrono::nanoseconds delay);

// Emits the warning of one retry.
void warn_retry(std::string_view label, std::size_t attempt, std::size_t max_attempts, const TransporterError& error,
                std::chrono::nanoseconds delay);

// Runs `op` until it succeeds, fails permanently, has run max_attempts times
// or the run is asked to stop; the last error is returned as it is.
template <class Op>
auto retry(std::string_view label, const RetryPolicy& policy, Op&& op, const Sleeper& sleeper = sleep_for)
    -> std::invoke_result_t<Op&> {
  for (std::size_t attempt = 1;; ++attempt) {
    auto result = op();
    if (result.ok()) return result;
    const TransporterError& error = result.error();
    if (classify(error) || attempt >= policy.max_attempts || transporter::interrupt::requested()) return result;
    const auto delay = delay_after(policy, attempt);
    warn_retry(label, attempt, policy.max_attempts, error, delay);
    sleeper(delay);
    if (auto stop = transporter::interrupt::check(); !stop.ok()) return std::move(stop).error();
  }
}

}  // namespace qv_zederud::transporter::retry
