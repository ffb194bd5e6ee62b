/*
 * Tests the scheduler and the semaphore it is built from. from_options turns the two limits into
 * two semaphores, and the expected values show each limit raised to at least 1 and capped at 256,
 * with a log line when a cap applies. admit draws a permit from the staged or the streaming
 * semaphore according to its flag. Permits return their slot when destroyed or overwritten, and
 * they keep their semaphore alive. Waiters are served in arrival order, a release wakes only the
 * head of the queue, and no more threads hold a permit at once than the semaphore has.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "qv_common/log/log.h"
#include "ruzezivadev2/pipeline/schedule.h"

using namespace qv_zederud::ruzezivadev2::pipeline::schedule;

namespace {

// Polls the condition every millisecond for up to ten seconds; on timeout the ASSERT fails the
// test and returns from this helper only.
void wait_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition not reached";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

TEST(Scheduler, PermitsFromOptions) {
  struct Case {
    std::size_t max_staged, max_streaming, staged, streaming;
  };
  // Each case maps the requested limits to the permits expected: zero becomes 1 and anything over
  // 256 becomes 256, so size_t(-1) staged gives 256 while streaming 3 stays 3.
  const Case cases[] = {
      {4, 8, 4, 8},  // the defaults: a window of 12
      {0, 0, 1, 1}, {1, 0, 1, 1}, {256, 257, 256, 256}, {std::size_t(-1), 3, 256, 3},
  };
  for (const auto& c : cases) {
    const Scheduler scheduler = Scheduler::from_options(c.max_staged, c.max_streaming);
    EXPECT_EQ(scheduler.staged->available(), c.staged);
    // Nothing has been admitted yet, so capacity and available must agree.
    EXPECT_EQ(scheduler.staged->capacity(), c.staged);
    EXPECT_EQ(scheduler.streaming->available(), c.streaming);
  }
}

TEST(Scheduler, ClampingIsAnnounced) {
  std::vector<std::string> messages;
  // set_sink returns the sink it replaces; it is put back before any assertion, so a failed check
  // cannot leave the lambda, which writes to a local vector, installed.
  auto previous = qv_common::log::set_sink([&](const qv_common::log::Event& e) { messages.push_back(e.message); });
  (void)Scheduler::from_options(1'000'000, 8);
  qv_common::log::set_sink(previous);
  // Only the staged limit is out of range here, so exactly one message is expected; streaming 8
  // logs nothing.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "transporter: --max-staged 1000000 is more than the 256 supported; using 256");
}

TEST(Scheduler, AdmitTakesFromTheChosenSemaphore) {
  const Scheduler scheduler = Scheduler::from_options(2, 3);
  {
    // admit(true) draws from staged and admit(false) from streaming: 2-1=1 and 3-2=1 remain while
    // the three permits live.
    auto staged = scheduler.admit(true);
    auto streaming = scheduler.admit(false);
    auto streaming2 = scheduler.admit(false);
    EXPECT_EQ(scheduler.staged->available(), 1u);
    EXPECT_EQ(scheduler.streaming->available(), 1u);
  }
  // Leaving the block destroys the three permits, and every slot comes back.
  EXPECT_EQ(scheduler.staged->available(), 2u);
  EXPECT_EQ(scheduler.streaming->available(), 3u);
}

TEST(Semaphore, PermitsComeBackWhenDroppedOnce) {
  auto semaphore = Semaphore::make(2);
  // Moving a permit transfers its slot, so resetting the emptied `first` must leave the count at
  // 1.
  std::optional<Semaphore::Permit> first = semaphore->acquire();
  EXPECT_EQ(semaphore->available(), 1u);
  Semaphore::Permit moved = std::move(*first);
  first.reset();  // the moved-from permit gives nothing back
  EXPECT_EQ(semaphore->available(), 1u);
  // try_acquire returns an empty value instead of blocking when no slot is free, as the next call
  // shows with both slots held.
  auto second = semaphore->try_acquire();
  ASSERT_TRUE(second);
  EXPECT_FALSE(semaphore->try_acquire());
  EXPECT_EQ(semaphore->available(), 0u);
  moved = std::move(*second);  // assigning gives the overwritten permit back
  EXPECT_EQ(semaphore->available(), 1u);
}

TEST(Semaphore, PermitKeepsItsSemaphoreAlive) {
  std::optional<Semaphore::Permit> permit;
  {
    auto semaphore = Semaphore::make(1);
    // The permit outlives the only named shared pointer to the semaphore, so its release depends
    // on the permit holding its own reference.
    permit = semaphore->acquire();
  }
  permit.reset();  // must not touch freed memory (run under a sanitizer to see)
  SUCCEED();
}

TEST(Semaphore, WaitersAreServedInArrivalOrder) {
  auto semaphore = Semaphore::make(1);
  std::optional<Semaphore::Permit> held = semaphore->acquire();
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  // With the single permit held, each thread blocks in acquire and joins the queue; `order`
  // records the sequence in which they get through.
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      auto permit = semaphore->acquire();
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    // the next one starts only once this one is queued
    wait_until([&] { return semaphore->waiting() == static_cast<std::size_t>(i + 1); });
  }
  // A free permit is not taken past the queue.
  EXPECT_FALSE(semaphore->try_acquire());
  // Releasing the one permit starts a chain: each thread takes it, records itself, and releases it
  // on scope exit to the next in the queue.
  held.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(semaphore->available(), 1u);
  EXPECT_EQ(semaphore->waiting(), 0u);
}

TEST(Semaphore, NeverMoreHoldersThanPermits) {
  // Sixteen threads each take and drop a permit fifty times; `inside` counts the current holders
  // and `most` keeps the peak.
  auto semaphore = Semaphore::make(3);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        auto permit = semaphore->acquire();
        const int now = ++inside;
        int seen = most.load();
        // The compare-exchange raises `most` to `now` only when `now` is larger; on failure `seen`
        // is reloaded and the check repeated, so a larger concurrent peak is never lowered.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Yielding while holding a permit widens the window in which other threads would overlap
        // if the limit were not kept.
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(semaphore->available(), 3u);
}

TEST(Semaphore, AReleaseWakesOnlyTheWaiterAtTheHead) {
  // Each waiter counts the times its thread slept inside acquire(): once when
  // only the head is woken, about once per earlier release when every waiter
  // is woken to look.
  constexpr int kWaiters = 100;
  auto semaphore = Semaphore::make(1);
  std::optional<Semaphore::Permit> held = semaphore->acquire();
  std::atomic<long> sleeps{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      // RUSAGE_THREAD counts voluntary context switches for this thread alone, so the difference
      // taken around acquire is how often it blocked there.
      rusage before{}, after{};
      ::getrusage(RUSAGE_THREAD, &before);
      auto permit = semaphore->acquire();
      ::getrusage(RUSAGE_THREAD, &after);
      sleeps += after.ru_nvcsw - before.ru_nvcsw;
    });
  }
  // All 100 threads are queued before the single permit is released, so every one of them must
  // wait.
  wait_until([&] { return semaphore->waiting() == kWaiters; });
  held.reset();  // each waiter passes its permit on to the next
  for (auto& t : threads) t.join();
  EXPECT_EQ(semaphore->available(), 1u);
  // one sleep each, with room for contention on the lock
  EXPECT_LE(sleeps.load(), 4 * kWaiters);
}
