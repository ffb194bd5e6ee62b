#include "transporter/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <arrow/util/thread_pool.h>

#include "pool_support.h"

using namespace qv_zederud::transporter::executor;
using qv_zederud::testing::FullIoPool;
using qv_zederud::testing::Gate;

namespace {

std::size_t cpu_threads() { return static_cast<std::size_t>(arrow::internal::GetCpuThreadPool()->GetCapacity()); }

// Every thread of the CPU pool held at the gate; the jobs to wait for once it opens.
std::vector<Job> fill_cpu_pool(Gate& gate) {
  std::vector<Job> holders;
  for (std::size_t i = 0; i < cpu_threads(); ++i) holders.push_back(start(Pool::Cpu, [&gate] { gate.pass(); }));
  return holders;
}

}  // namespace

// Jobs that wait for jobs of their own pool, more of them than the pool has
// threads: without a wait running the job it waits for, the pool stops.
TEST(WorkPools, JobsWaitingForJobsOfTheirPoolFinish) {
  const std::size_t io_bound = bound_io_threads(2);
  for (const Pool pool : {Pool::Cpu, Pool::Io}) {
    const std::size_t outer = 4 * std::max<std::size_t>(cpu_threads(), 2);
    std::atomic<std::size_t> inner_ran{0};
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < outer; ++i) {
      jobs.push_back(start(pool, [pool, &inner_ran] {
        Job inner = start(pool, [&inner_ran] { ++inner_ran; });
        inner.wait();
      }));
    }
    for (auto& job : jobs) job.wait();
    EXPECT_EQ(inner_ran.load(), outer);
  }
  bound_io_threads(io_bound);
}

// Blocking jobs run side by side, more of them than there are processors.
TEST(WorkPools, IoJobsRunSideBySide) {
  const std::size_t count = 4 * std::max<std::size_t>(cpu_threads(), 8);
  Gate gate;
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < count; ++i) jobs.push_back(start(Pool::Io, [&gate] { gate.pass(); }));
  EXPECT_TRUE(gate.arrived(count));
  gate.open();
  for (auto& job : jobs) job.wait();
}

// A job no thread has started is taken back once and then runs nowhere else;
// cancel() keeps it from running at all. Waiting for a job that ended, or one
// taken back, returns at once.
TEST(WorkPools, WorkNotStartedIsTakenBackOnce) {
  Gate gate;
  auto holders = fill_cpu_pool(gate);
  ASSERT_TRUE(gate.arrived(cpu_threads()));

  std::atomic<int> ran{0};
  Job taken = start(Pool::Cpu, [&ran] { ++ran; });
  Job cancelled = start(Pool::Cpu, [&ran] { ran += 100; });
  auto work = taken.take_back();
  ASSERT_TRUE(work);
  EXPECT_FALSE(taken.take_back());
  work();
  cancelled.cancel();

  gate.open();
  for (auto& holder : holders) holder.wait();
  taken.wait();
  cancelled.wait();
  // once the pool has reached both, neither has run there
  for (int i = 0; i < 1000 && arrow::internal::GetCpuThreadPool()->GetNumTasks() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ran.load(), 1);
}

// Dropping a job does not wait for it, and the pool still runs it.
TEST(WorkPools, ADroppedJobStillRuns) {
  Gate gate;
  std::atomic<bool> ran{false};
  start(Pool::Io, [&] {
    gate.pass();
    ran = true;
  });
  ASSERT_TRUE(gate.arrived(1));
  gate.open();
  for (int i = 0; i < 1000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ran);
}

// A job that no thread can take while the I/O pool is full waits for one
// (stalled) and can be taken back; once a thread is free, the pool runs it.
TEST(WorkPools, AJobStartedOnAFullIoPoolIsStalled) {
  Gate gate;
  Job later;
  std::atomic<int> ran{0};
  {
    FullIoPool full(gate);
    Job taken = start(Pool::Io, [&ran] { ran += 100; });
    later = start(Pool::Io, [&ran] { ++ran; });
    EXPECT_TRUE(taken.stalled());
    EXPECT_TRUE(later.stalled());
    EXPECT_TRUE(taken.take_back());
    EXPECT_FALSE(taken.stalled());
  }
  for (int i = 0; i < 1000 && ran == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(later.stalled());
}

// A task's value, made on a pool or there from the start, is taken once its
// job has ended.
TEST(WorkPools, ATaskGivesTheValueItsWorkMade) {
  for (const Pool pool : {Pool::Cpu, Pool::Io}) {
    Task<std::vector<int>> task(pool, [] { return std::vector<int>{1, 2, 3}; });
    EXPECT_EQ(task.take(), (std::vector<int>{1, 2, 3}));
  }
  EXPECT_EQ(Task<int>::made(7).take(), 7);
}
