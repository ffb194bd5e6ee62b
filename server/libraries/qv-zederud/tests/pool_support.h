#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "transporter/executor.h"

namespace qv_zederud::testing {

// Holds every job that arrives until the test opens it.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Whether `count` jobs arrived within a few seconds.
  bool arrived(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
  bool open_ = false;
};

// Every thread of the I/O pool held at `gate`, and the pool bounded to the
// threads it has, until it goes: a job started meanwhile is stalled.
class FullIoPool {
 public:
  explicit FullIoPool(Gate& gate) : gate_(gate), bound_(transporter::executor::bound_io_threads(1)) {
    using namespace transporter::executor;
    do {
      holders_.push_back(start(Pool::Io, [&gate] { gate.pass(); }));
    } while (!holders_.back().stalled());
  }
  FullIoPool(const FullIoPool&) = delete;
  FullIoPool& operator=(const FullIoPool&) = delete;
  ~FullIoPool() {
    gate_.open();
    for (auto& holder : holders_) holder.wait();
    transporter::executor::bound_io_threads(bound_);
  }

 private:
  Gate& gate_;
  std::size_t bound_;
  std::vector<transporter::executor::Job> holders_;
};

}  // namespace qv_zederud::testing
