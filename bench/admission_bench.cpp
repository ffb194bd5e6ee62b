// Admission under contention: W pair jobs (threads) share one semaphore of P
// permits, each taking a permit, doing a sliver of work and giving it back, as
// the jobs of a wide find-copy window do.
//
//   admission_bench [JOBS=512] [PERMITS=8] [ROUNDS=200]
//
// Prints the wall time, the hand-overs per second and the times a waiting
// thread slept (voluntary context switches inside acquire(), summed over the
// threads): with only the head woken that stays near one per hand-over.
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ruzezivadev2/pipeline/schedule.h"

using qv_zederud::ruzezivadev2::pipeline::schedule::Semaphore;

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 512;
  const int permits = argc > 2 ? std::atoi(argv[2]) : 8;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
  auto semaphore = Semaphore::make(static_cast<std::size_t>(permits));
  std::atomic<long> sleeps{0};
  std::atomic<std::uint64_t> work{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int j = 0; j < jobs; ++j) {
    threads.emplace_back([&] {
      long slept = 0;
      for (int r = 0; r < rounds; ++r) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_THREAD, &before);
        auto permit = semaphore->acquire();
        ::getrusage(RUSAGE_THREAD, &after);
        slept += after.ru_nvcsw - before.ru_nvcsw;
        work.fetch_add(1, std::memory_order_relaxed);
      }
      sleeps += slept;
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double handovers = static_cast<double>(jobs) * rounds;
  fmt::print("{} jobs, {} permits, {} rounds: {:.3f} s, {:.0f} acquisitions/s, {:.2f} sleeps per acquisition\n", jobs,
             permits, rounds, seconds, handovers / seconds, static_cast<double>(sleeps.load()) / handovers);
}
