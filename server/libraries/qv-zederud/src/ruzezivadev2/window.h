#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qv_zederud::ruzezivadev2 {

// Runs jobs 0..n-1, each on its own thread, with at most `width` jobs started
// and not yet delivered, and delivers the results in job order: a job that
// finishes early waits until every earlier job has finished, and keeps its slot
// until then. Every job runs to its end.
template <class R>
std::vector<R> run_ordered_window(std::size_t count, std::size_t width, const std::function<R(std::size_t)>& job) {
  if (width == 0) width = 1;
  std::vector<std::optional<R>> results(count);
  std::vector<std::thread> threads(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> done(count, false);
  std::size_t delivered = 0;

  auto deliver_ready = [&](std::unique_lock<std::mutex>& lock) {
    while (delivered < count && done[delivered]) {
      std::thread finished = std::move(threads[delivered]);
      ++delivered;
      lock.unlock();
      finished.join();
      lock.lock();
    }
  };

  std::unique_lock lock(mutex);
  for (std::size_t next = 0; next < count; ++next) {
    changed.wait(lock, [&] {
      deliver_ready(lock);
      return next - delivered < width;
    });
    threads[next] = std::thread([&, next] {
      R result = job(next);
      std::lock_guard guard(mutex);
      results[next].emplace(std::move(result));
      done[next] = true;
      changed.notify_all();
    });
  }
  changed.wait(lock, [&] {
    deliver_ready(lock);
    return delivered == count;
  });
  lock.unlock();

  std::vector<R> out;
  out.reserve(count);
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

}  // namespace qv_zederud::ruzezivadev2
