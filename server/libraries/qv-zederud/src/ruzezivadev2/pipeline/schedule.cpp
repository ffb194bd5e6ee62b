/*
 * Implements a first-come, first-served counting semaphore whose move-only permits keep it alive
 * and return their slot when destroyed, and a scheduler that sends each pair to its staged or
 * streaming semaphore. give_back hands a freed slot straight to the oldest waiter instead of
 * raising available_.
 */
#include "ruzezivadev2/pipeline/schedule.h"

#include <algorithm>

#include "qv_common/log/log.h"

namespace qv_zederud::ruzezivadev2::pipeline::schedule {

// Returns the slot this permit held before taking over the other's, so assignment never loses a
// slot.
Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    semaphore_ = std::move(other.semaphore_);
  }
  return *this;
}

void Semaphore::Permit::release() noexcept {
  if (semaphore_) {
    semaphore_->give_back();
    semaphore_.reset();
  }
}

std::shared_ptr<Semaphore> Semaphore::make(std::size_t permits) {
  return std::shared_ptr<Semaphore>(new Semaphore(permits));
}

Semaphore::Permit Semaphore::acquire() {
  std::unique_lock lock(mutex_);
  // Checking the queue first keeps the order, so a new caller cannot take a slot ahead of an older
  // waiter.
  if (queue_.empty() && available_ > 0) {
    --available_;
    return Permit(shared_from_this());
  }
  Waiter waiter;
  queue_.push_back(&waiter);
  // The predicate absorbs spurious wakeups, since only give_back sets granted.
  waiter.granted_changed.wait(lock, [&] { return waiter.granted; });
  return Permit(shared_from_this());  // give_back() handed its permit over
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (!queue_.empty() || available_ == 0) return std::nullopt;
  --available_;
  return Permit(shared_from_this());
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void Semaphore::give_back() noexcept {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    ++available_;
    return;
  }
  Waiter* head = queue_.front();
  queue_.pop_front();
  head->granted = true;
  // Still under the lock: once it sees `granted`, the waiter returns and its
  // condition variable is gone.
  head->granted_changed.notify_one();
}

std::size_t permits_for(std::size_t requested, const char* option) {
  if (requested > kMaxPermits) {
    qv_common::log::warn("qv_zederud::ruzezivadev2::schedule",
                         "transporter: --{} {} is more than the {} supported; using {}", option, requested, kMaxPermits,
                         kMaxPermits);
    return kMaxPermits;
  }
  // A request of 0 becomes 1 so the run can always proceed, and 300 becomes 256 with a warning.
  return std::max<std::size_t>(1, requested);
}

Scheduler Scheduler::from_options(std::size_t max_staged, std::size_t max_streaming) {
  return Scheduler{Semaphore::make(permits_for(max_staged, "max-staged")),
                   Semaphore::make(permits_for(max_streaming, "max-streaming"))};
}

Semaphore::Permit Scheduler::admit(bool staged_job) const { return (staged_job ? staged : streaming)->acquire(); }

}  // namespace qv_zederud::ruzezivadev2::pipeline::schedule
