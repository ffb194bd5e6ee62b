#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// Admission of pair jobs: how many convert or copy at the same time.
namespace qv_zederud::ruzezivadev2::pipeline::schedule {

// A counting semaphore that hands out permits in the order they were asked
// for and tells how many are free. A permit given back goes straight to the
// oldest waiter, and only that waiter is woken.
class Semaphore : public std::enable_shared_from_this<Semaphore> {
 public:
  // Gives its permit back when destroyed; keeps its semaphore alive.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : semaphore_(std::move(other.semaphore_)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<Semaphore> semaphore) : semaphore_(std::move(semaphore)) {}
    void release() noexcept;
    std::shared_ptr<Semaphore> semaphore_;
  };

  static std::shared_ptr<Semaphore> make(std::size_t permits);

  // Waits, behind everyone who asked earlier, until a permit is free.
  Permit acquire();
  // A permit when one is free and nobody is waiting.
  std::optional<Permit> try_acquire();
  std::size_t available() const;
  std::size_t capacity() const { return capacity_; }
  // Callers blocked in acquire().
  std::size_t waiting() const;

 private:
  // One blocked acquire(), living on its caller's stack.
  struct Waiter {
    std::condition_variable granted_changed;
    bool granted = false;
  };

  explicit Semaphore(std::size_t permits) : capacity_(permits), available_(permits) {}
  void give_back() noexcept;

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<Waiter*> queue_;  // oldest first
};

// More permits than this are not useful (each running pair holds a thread and
// its buffers); larger settings are lowered to it with a warning.
inline constexpr std::size_t kMaxPermits = 256;

// max(1, n) permits, at most kMaxPermits.
std::size_t permits_for(std::size_t requested, const char* option);

// The two semaphores of one command run.
struct Scheduler {
  std::shared_ptr<Semaphore> staged;     // staged conversions
  std::shared_ptr<Semaphore> streaming;  // byte copies and in-memory conversions

  static Scheduler from_options(std::size_t max_staged, std::size_t max_streaming);

  // Waits for a permit of the staged semaphore when `staged`, else of the
  // streaming one.
  Semaphore::Permit admit(bool staged) const;
};

}  // namespace qv_zederud::ruzezivadev2::pipeline::schedule
