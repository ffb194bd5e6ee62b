/*
 * Tests run_ordered_window, which runs n jobs with at most `width` in flight and returns their
 * results in job order. A Gate counts the jobs that have started and holds each one until the test
 * releases it, so the test can see how many run at once and whether a finished later job frees a
 * slot. The pool case uses FullIoPool to occupy every I/O thread, so the jobs must still run even
 * though no pool thread is free.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pool_support.h"
#include "ruzezivadev2/pipeline/window.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;

namespace {

// Counts jobs in flight; each job waits until the test releases it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  std::size_t max_running = 0;
  std::size_t started = 0;
  std::vector<bool> released;

  explicit Gate(std::size_t n) : released(n, false) {}

  // Records the start under the lock, wakes wait_started, then blocks until job i is released;
  // max_running keeps the peak number of concurrent jobs.
  int run(std::size_t i) {
    std::unique_lock lock(mutex);
    ++running;
    ++started;
    max_running = std::max(max_running, running);
    changed.notify_all();
    changed.wait(lock, [&] { return released[i]; });
    --running;
    return static_cast<int>(i);
  }
  void release(std::size_t i) {
    std::lock_guard lock(mutex);
    released[i] = true;
    changed.notify_all();
  }
  bool wait_started(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return started >= n; });
  }
  std::size_t started_now() {
    std::lock_guard lock(mutex);
    return started;
  }
};

}  // namespace

TEST(OrderedWindow, AtMostWidthInFlightAndResultsInOrder) {
  for (std::size_t width : {1u, 2u, 12u}) {
    constexpr std::size_t kJobs = 20;
    Gate gate(kJobs);
    std::vector<int> results;
    std::thread runner([&] {
      std::function<int(std::size_t)> job = [&](std::size_t i) { return gate.run(i); };
      // The window runs on its own thread because it blocks until the test below releases every
      // job.
      results = pipeline::run_ordered_window<int>(kJobs, width, job);
    });
    ASSERT_TRUE(gate.wait_started(std::min(width, kJobs)));
    // finishing later jobs first frees no slot: the first job still holds the head
    for (std::size_t i = width; i-- > 1;) gate.release(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gate.started_now(), width) << "width " << width;
    for (std::size_t i = 0; i < kJobs; ++i) gate.release(i);
    runner.join();
    EXPECT_EQ(gate.max_running, width);
    ASSERT_EQ(results.size(), kJobs);
    for (std::size_t i = 0; i < kJobs; ++i) EXPECT_EQ(results[i], static_cast<int>(i));
  }
}

TEST(OrderedWindow, EveryJobRunsAndEmptyInputIsFine) {
  std::atomic<int> ran{0};
  std::function<int(std::size_t)> job = [&](std::size_t i) {
    ++ran;
    return i == 1 ? -1 : 1;  // a "failed" job does not stop the others
  };
  auto results = pipeline::run_ordered_window<int>(3, 0, job);  // width 0 acts as 1
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(results, (std::vector<int>{1, -1, 1}));
  // Zero jobs give an empty result.
  EXPECT_TRUE(pipeline::run_ordered_window<int>(0, 4, job).empty());
}

// The caller runs the jobs that no thread of the pool can take.
TEST(OrderedWindow, RunsWhenNoThreadOfThePoolIsFree) {
  qv_zederud::testing::Gate gate;
  qv_zederud::testing::FullIoPool full(gate);
  std::function<int(std::size_t)> job = [](std::size_t i) { return static_cast<int>(2 * i); };
  // The results 2*i come back in order even though every pool thread is held at the gate until
  // `full` is destroyed.
  EXPECT_EQ(pipeline::run_ordered_window<int>(5, 3, job), (std::vector<int>{0, 2, 4, 6, 8}));
}
