#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

// Where the transporter's work runs: two pools and no other threads (but the
// one Arrow's CSV table reader starts to read ahead while types are inferred).
//
// - Cpu: Arrow's CPU pool (one thread per processor), shared with Arrow's own
//   readers. For work that only computes (parsing a block, encoding a row
//   group) and never waits for another task: on two processors, two tasks
//   waiting for tasks queued behind them would stop the pool.
// - Io: ours, at most kIoThreads threads, started as work arrives and joined
//   when the process exits. For work that blocks: a pair of the copy window,
//   an upload part, a piece decoded while its reader waits, a producer feeding
//   a bounded queue.
//
// Waiting for a job never needs a free thread: a job no thread has started
// yet runs on the thread that waits for it. A producer that feeds its
// consumer through a bounded queue cannot run there; when it is stalled
// (every thread of the pool busy), the consumer takes it back and produces
// on its own thread as it consumes.
namespace qv_zederud::transporter::executor {

enum class Pool { Cpu, Io };

// Bounds the threads of the I/O pool: the copy window holds up to 512 pairs
// (256 staged and 256 streaming), each with a producer or two upload parts in
// flight. Past it, jobs wait in the queue or run where they are waited for.
inline constexpr std::size_t kIoThreads = 1024;

// Work started on a pool. Dropping a job does not wait for it: the pool still
// runs it (the I/O pool runs what it holds when the process exits normally).
class Job {
 public:
  Job() = default;

  // Runs the work here when no thread has started it yet, then waits for it
  // to end. Does nothing for a job without work or one taken back.
  void wait();
  // Whether no thread has started the work and none was free for it when it
  // was started: it waits for a thread of the pool to finish other work.
  bool stalled() const;
  // The work, which will then run nowhere else, when no thread has started
  // it yet; an empty function otherwise.
  std::function<void()> take_back();
  // The work will not run when no thread has started it yet; otherwise waits
  // for it to end.
  void cancel() {
    take_back();
    wait();
  }

 private:
  friend Job start(Pool pool, std::function<void()> work);
  struct State;
  std::shared_ptr<State> state_;
};

// Sets the bound of the I/O pool's threads (at least 1) and returns the one
// before; threads already started stay. For tests that fill the pool.
std::size_t bound_io_threads(std::size_t threads);

// Starts `work` on `pool`. When the pool takes no more work (no thread could
// be started), the work runs where the job is waited for. Work must not throw.
Job start(Pool pool, std::function<void()> work);

// A job whose work makes a value, taken once the job has ended.
template <class T>
class Task {
 public:
  Task() = default;
  Task(Pool pool, std::function<T()> work) {
    job_ = start(pool, [made = made_, work = std::move(work)] { made->emplace(work()); });
  }
  // A task whose value is already there.
  static Task made(T value) {
    Task task;
    task.made_->emplace(std::move(value));
    return task;
  }

  // Waits for the job as Job::wait does, then gives its value, once.
  T take() {
    job_.wait();
    return std::move(**made_);
  }
  void cancel() { job_.cancel(); }

 private:
  std::shared_ptr<std::optional<T>> made_ = std::make_shared<std::optional<T>>();
  Job job_;
};

}  // namespace qv_zederud::transporter::executor
