/*
 * Drives retry with scripted operations and records its warnings and sleeps without real waiting,
 * because retry takes its sleep function as a parameter. classify returns true for a permanent
 * error, so only the listed IoKinds and a Generic store error are retried. The default policy
 * gives four attempts and a 200 ms first delay that doubles each time. The warning text, log
 * target and printed delays are checked word for word.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "qv_common/log/log.h"
#include "transporter/retry.h"

using namespace qv_zederud;
using namespace std::chrono_literals;

namespace {

TransporterError io(IoKind kind) { return TransporterError::Io{IoError{kind, "boom"}}; }
TransporterError store(StoreErrorKind kind) { return TransporterError::ObjectStore{StoreError{kind, "boom"}}; }

// Captures the warnings and sleeps of one retry run.
struct Recorder {
  std::vector<qv_common::log::Event> events;
  std::vector<std::chrono::nanoseconds> sleeps;
  qv_common::log::Sink previous;

  Recorder() {
    previous = qv_common::log::set_sink([this](const qv_common::log::Event& e) { events.push_back(e); });
  }
  ~Recorder() { qv_common::log::set_sink(previous); }
  transporter::retry::Sleeper sleeper() {
    return [this](std::chrono::nanoseconds d) { sleeps.push_back(d); };
  }
};

// An operation failing with the given errors in turn, then yielding 42.
struct Script {
  std::vector<TransporterError> failures;
  // calls counts every invocation, so tests read it to learn how many attempts retry made.
  int calls = 0;
  Result<int> operator()() {
    const auto index = static_cast<std::size_t>(calls++);
    if (index < failures.size()) return failures[index];
    return 42;
  }
};

}  // namespace

// Each IoKind up to Other and each StoreErrorKind up to UnknownHost is tried by casting ints,
// which relies on both enums running from zero without gaps. The Other, Arrow, path and URI
// variants count as permanent whatever their text says, even "timed out".
TEST(Classify, OnlyNamedIoKindsAndGenericStoreErrorsAreTransient) {
  const IoKind transient_io[] = {IoKind::ConnectionReset, IoKind::ConnectionAborted, IoKind::BrokenPipe,
                                 IoKind::WouldBlock,      IoKind::TimedOut,          IoKind::Interrupted};
  for (int k = 0; k <= static_cast<int>(IoKind::Other); ++k) {
    const auto kind = static_cast<IoKind>(k);
    const bool transient = std::find(std::begin(transient_io), std::end(transient_io), kind) != std::end(transient_io);
    EXPECT_EQ(transporter::retry::classify(io(kind)), !transient) << "io kind " << k;
  }
  for (int k = 0; k <= static_cast<int>(StoreErrorKind::UnknownHost); ++k) {
    const auto kind = static_cast<StoreErrorKind>(k);
    EXPECT_EQ(transporter::retry::classify(store(kind)), kind != StoreErrorKind::Generic) << "store kind " << k;
  }
  EXPECT_TRUE(transporter::retry::classify(TransporterError::Other{"timed out"}));
  EXPECT_TRUE(transporter::retry::classify(TransporterError::Arrow{"connection reset"}));
  EXPECT_TRUE(transporter::retry::classify(TransporterError::ObjectStorePath{"x"}));
  EXPECT_TRUE(transporter::retry::classify(TransporterError::InvalidUri{"x", "y"}));
}

// Three TimedOut failures and then success give four calls and three sleeps of 200, 400 and 800
// ms. Each retry logs one Warn event that numbers the failed attempt out of 4.
TEST(Retry, TransientFailuresThenSuccess) {
  Recorder recorder;
  Script op{{io(IoKind::TimedOut), io(IoKind::TimedOut), io(IoKind::TimedOut)}};
  auto result = transporter::retry::retry("byte_copy", transporter::retry::RetryPolicy{}, op, recorder.sleeper());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(op.calls, 4);
  EXPECT_EQ(recorder.sleeps, (std::vector<std::chrono::nanoseconds>{200ms, 400ms, 800ms}));
  ASSERT_EQ(recorder.events.size(), 3u);
  const char* delays[] = {"200ms", "400ms", "800ms"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& e = recorder.events[i];
    EXPECT_EQ(e.level, qv_common::log::Level::Warn);
    EXPECT_EQ(e.target, "qv_zederud::ruzezivadev2::task");
    EXPECT_EQ(e.message, "transporter: transient failure in byte_copy (attempt " + std::to_string(i + 1) +
                             "/4): io error: boom; retrying in " + delays[i]);
  }
}

// The fourth and last allowed attempt fails as well. Its distinct message shows its error comes
// back unchanged, and no warning or sleep follows it.
TEST(Retry, LastTransientErrorIsReturnedAsItIs) {
  Recorder recorder;
  Script op{{store(StoreErrorKind::Generic), store(StoreErrorKind::Generic), store(StoreErrorKind::Generic),
             TransporterError::ObjectStore{StoreError{StoreErrorKind::Generic, "fourth"}}}};
  auto result = transporter::retry::retry("head", transporter::retry::RetryPolicy{}, op, recorder.sleeper());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "blobstore error: fourth");
  EXPECT_EQ(op.calls, 4);
  EXPECT_EQ(recorder.events.size(), 3u);
  EXPECT_EQ(recorder.sleeps.size(), 3u);
}

// A second failure is scripted, yet each permanent error stops after one call with its own
// message.
TEST(Retry, PermanentErrorsEndAtOnceWithoutWarning) {
  for (const TransporterError& error : {io(IoKind::NotFound), store(StoreErrorKind::NotFound),
                                        io(IoKind::UnexpectedEof), TransporterError(TransporterError::Other{"x"})}) {
    Recorder recorder;
    Script op{{error, error}};
    auto result = transporter::retry::retry("download", transporter::retry::RetryPolicy{}, op, recorder.sleeper());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), error.message());
    EXPECT_EQ(op.calls, 1);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(recorder.sleeps.empty());
  }
}

// With one attempt allowed, a transient error is returned without any sleep.
TEST(Retry, PolicyBounds) {
  Recorder recorder;
  Script once{{io(IoKind::Interrupted)}};
  auto single =
      transporter::retry::retry("upload", transporter::retry::RetryPolicy{1, 200ms}, once, recorder.sleeper());
  EXPECT_FALSE(single.ok());
  EXPECT_EQ(once.calls, 1);
  EXPECT_TRUE(recorder.sleeps.empty());

  // Works for void steps as well.
  int calls = 0;
  // A Status-returning step fails twice with WouldBlock, so the sleeps are 1 ms and then 2 ms from
  // the 1 ms base.
  auto status = transporter::retry::retry(
      "convert", transporter::retry::RetryPolicy{3, 1ms},
      [&]() -> Status { return ++calls < 3 ? Status(io(IoKind::WouldBlock)) : Status(); }, recorder.sleeper());
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(recorder.sleeps, (std::vector<std::chrono::nanoseconds>{1ms, 2ms}));
}

TEST(Retry, DelayDoublesAndSaturates) {
  const transporter::retry::RetryPolicy policy{};
  // delay_after(policy, n) is base * 2^(n-1): attempt 4 gives 200 ms * 8 = 1600 ms.
  EXPECT_EQ(transporter::retry::delay_after(policy, 1), 200ms);
  EXPECT_EQ(transporter::retry::delay_after(policy, 4), 1600ms);
  EXPECT_EQ(transporter::retry::delay_after(policy, 32), 200ms * (std::uint64_t{1} << 31));
  // from the 33rd attempt on the factor stays at 2^32 - 1
  EXPECT_EQ(transporter::retry::delay_after(policy, 33), 200ms * std::uint64_t{4294967295});
  EXPECT_EQ(transporter::retry::delay_after(policy, 100), transporter::retry::delay_after(policy, 33));
  // A base of 100 years times 2^39 overflows nanoseconds, so the result clamps to max instead of
  // wrapping.
  EXPECT_EQ(transporter::retry::delay_after(transporter::retry::RetryPolicy{4, std::chrono::hours(24 * 365 * 100)}, 40),
            std::chrono::nanoseconds::max());
}

TEST(Retry, DurationsPrintLikeDebugForms) {
  struct Case {
    std::chrono::nanoseconds value;
    const char* text;
  };
  const Case cases[] = {
      {200ms, "200ms"},
      {400ms, "400ms"},
      {800ms, "800ms"},
      {1600ms, "1.6s"},
      {2s, "2s"},
      {0ns, "0ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\u00b5s"},
      {1001ms, "1.001s"},
      {1250us, "1.25ms"},
      {123456789ns, "123.456789ms"},
  };
  // The largest unit the value reaches is used, and fraction digits appear only as far as needed:
  // 1250 µs prints as 1.25ms, 2 s as 2s.
  for (const auto& c : cases) EXPECT_EQ(transporter::retry::format_duration(c.value), c.text);
}
