#include "transporter/executor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <arrow/memory_pool.h>
#include <arrow/util/thread_pool.h>

namespace qv_zederud::transporter::executor {
namespace {

// Threads for work that blocks, started while work waits and no thread is
// idle, up to kIoThreads. When the process exits it runs what is queued and
// joins its threads.
class IoPool {
 public:
  static IoPool& shared() {
    static IoPool pool;
    return pool;
  }

  std::size_t bound(std::size_t threads) {
    std::lock_guard lock(mutex_);
    return std::exchange(bound_, std::max<std::size_t>(threads, 1));
  }

  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  ~IoPool() {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    threads.clear();  // joins
  }

  // Queues `task`, starting a thread for it when none is idle. True when a
  // thread will take it without waiting for any task to end: there are at
  // least as many idle or new threads as queued tasks. When it is not queued
  // at all, its job's first wait runs it.
  bool submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    bool thread_for_it = queue_.size() < idle_;
    if (!thread_for_it && threads_.size() < bound_) {
      try {
        threads_.emplace_back([this] { work(); });
        thread_for_it = true;
      } catch (const std::system_error&) {
        if (threads_.empty()) return false;
      }
    }
    queue_.push_back(std::move(task));
    wake_.notify_one();
    return thread_for_it;
  }

 private:
  // Arrow's pools are made first, so that they are destroyed after this one:
  // work still queued at exit may use them.
  IoPool() {
    arrow::default_memory_pool();
    arrow::internal::GetCpuThreadPool();
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping, and nothing left to run
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
  std::size_t idle_ = 0;
  std::size_t bound_ = kIoThreads;
  bool stopping_ = false;
};

}  // namespace

struct Job::State {
  enum class Phase { Waiting, Running, Ended };

  std::mutex mutex;
  std::condition_variable ended;
  Phase phase = Phase::Waiting;
  bool thread_for_it = true;
  std::function<void()> work;

  // The work, for the one thread that runs it; empty once taken.
  std::function<void()> take(Phase next) {
    std::lock_guard lock(mutex);
    if (phase != Phase::Waiting) return {};
    phase = next;
    if (next == Phase::Ended) ended.notify_all();
    return std::move(work);
  }

  // Runs the work unless another thread took it. What the work holds goes
  // before the job counts as ended.
  void run() noexcept {
    auto taken = take(Phase::Running);
    if (!taken) return;
    taken();
    taken = nullptr;
    std::lock_guard lock(mutex);
    phase = Phase::Ended;
    ended.notify_all();
  }
};

void Job::wait() {
  if (!state_) return;
  state_->run();
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->phase == State::Phase::Ended; });
}

bool Job::stalled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->phase == State::Phase::Waiting && !state_->thread_for_it;
}

std::function<void()> Job::take_back() { return state_ ? state_->take(State::Phase::Ended) : nullptr; }

std::size_t bound_io_threads(std::size_t threads) { return IoPool::shared().bound(threads); }

Job start(Pool pool, std::function<void()> work) {
  Job job;
  job.state_ = std::make_shared<Job::State>();
  job.state_->work = std::move(work);
  auto run = [state = job.state_] { state->run(); };
  // Work that no pool takes runs at the job's first wait.
  const bool thread_for_it = pool == Pool::Io ? IoPool::shared().submit(std::move(run))
                                              : arrow::internal::GetCpuThreadPool()->Spawn(std::move(run)).ok();
  std::lock_guard lock(job.state_->mutex);
  job.state_->thread_for_it = thread_for_it;
  return job;
}

}  // namespace qv_zederud::transporter::executor
