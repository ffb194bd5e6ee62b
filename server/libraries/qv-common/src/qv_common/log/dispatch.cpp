/*
 * Routes each event to a subscriber: the calling thread's scoped default, else the process-wide
 * default, else the fallback. The global default is published once through an atomic pointer and
 * read without locking. Callsites cache the global default's interest and join an intrusive list
 * on first use, which rebuild_interest_cache walks. All shared state changes under registry_mutex,
 * and each change is followed by update_max_level.
 */
#include "qv_common/log/dispatch.h"

#include <mutex>
#include <vector>

namespace qv_common::log {
namespace {

// A function-local static is built on its first call, so the mutex exists whenever any caller
// first takes it.
std::mutex& registry_mutex() {  // installation, fallback and the callsite list
  static std::mutex m;
  return m;
}

// The process-wide default is never freed once installed.
std::atomic<Subscriber*> global_default{nullptr};
std::shared_ptr<Subscriber>* global_owner = nullptr;

std::shared_ptr<Subscriber> fallback_owner;  // guarded by registry_mutex
std::atomic<Subscriber*> fallback{nullptr};
// Replaced fallbacks stay alive: another thread may still be using one.
std::vector<std::shared_ptr<Subscriber>> retired;

// Counts live DefaultGuards across all threads. Any nonzero count switches every callsite on every
// thread to the per-call enabled check.
std::atomic<int> scoped_defaults{0};
// Starts at Off, so level_enabled rejects every level until some subscriber is installed.
std::atomic<std::uint8_t> max_level_value{static_cast<std::uint8_t>(LevelFilter::Off)};
Callsite* callsites = nullptr;  // guarded by registry_mutex

thread_local Subscriber* scoped_raw = nullptr;
thread_local std::shared_ptr<Subscriber>* scoped_owner = nullptr;
thread_local bool in_dispatch = false;

bool overridden() {
  return scoped_defaults.load(std::memory_order_relaxed) > 0 || fallback.load(std::memory_order_relaxed) != nullptr;
}

Interest interest_of(const Metadata& metadata) {
  Subscriber* global = global_default.load(std::memory_order_acquire);
  return global ? global->register_callsite(metadata) : Interest::Never;
}

// Callers hold registry_mutex. With an override active the level is Trace, because the filter of a
// scoped or fallback subscriber is not consulted here. A global default whose hint is none also
// gives Trace, and with no subscriber at all the level stays Off.
void update_max_level() {
  LevelFilter level = LevelFilter::Off;
  if (overridden())
    level = LevelFilter::Trace;
  else if (Subscriber* global = global_default.load(std::memory_order_acquire))
    level = global->max_level_hint().value_or(LevelFilter::Trace);
  max_level_value.store(static_cast<std::uint8_t>(level), std::memory_order_release);
}

}  // namespace

Subscriber* current() {
  if (scoped_raw) return scoped_raw;
  if (Subscriber* global = global_default.load(std::memory_order_acquire)) return global;
  return fallback.load(std::memory_order_acquire);
}

// Only the fallback branch locks, since set_fallback can swap fallback_owner. The scoped owner is
// thread-local, and the global owner is never replaced once set.
std::shared_ptr<Subscriber> current_shared() {
  if (scoped_raw) return *scoped_owner;
  if (global_default.load(std::memory_order_acquire)) return *global_owner;
  std::lock_guard lock(registry_mutex());
  return fallback_owner;
}

LevelFilter max_level() { return static_cast<LevelFilter>(max_level_value.load(std::memory_order_relaxed)); }

Result<void, std::string> set_global_default(std::shared_ptr<Subscriber> subscriber) {
  {
    std::lock_guard lock(registry_mutex());
    if (global_default.load()) return std::string("a process-wide default subscriber has already been installed");
    global_owner = new std::shared_ptr<Subscriber>(std::move(subscriber));
    global_default.store(global_owner->get(), std::memory_order_release);
  }
  // Called after the lock is released because rebuild_interest_cache takes registry_mutex itself,
  // and std::mutex is not recursive.
  rebuild_interest_cache();
  return {};
}

std::shared_ptr<Subscriber> set_fallback(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(registry_mutex());
  std::shared_ptr<Subscriber> previous = fallback_owner;
  if (previous) retired.push_back(previous);
  fallback_owner = std::move(subscriber);
  fallback.store(fallback_owner.get(), std::memory_order_release);
  update_max_level();
  return previous;
}

// previous_ keeps the enclosing guard's subscriber alive. All guards of one thread share the
// single owner slot below, so they must be destroyed in reverse order of construction.
DefaultGuard::DefaultGuard(std::shared_ptr<Subscriber> subscriber) : previous_(scoped_owner ? *scoped_owner : nullptr) {
  static thread_local std::shared_ptr<Subscriber> owner;
  owner = std::move(subscriber);
  scoped_owner = &owner;
  scoped_raw = owner.get();
  scoped_defaults.fetch_add(1);
  std::lock_guard lock(registry_mutex());
  update_max_level();
}

DefaultGuard::~DefaultGuard() {
  *scoped_owner = std::move(previous_);
  scoped_raw = scoped_owner->get();
  scoped_defaults.fetch_sub(1);
  std::lock_guard lock(registry_mutex());
  update_max_level();
}

void rebuild_interest_cache() {
  std::lock_guard lock(registry_mutex());
  for (Callsite* c = callsites; c; c = c->next_)
    c->interest_.store(static_cast<std::uint8_t>(interest_of(c->metadata())), std::memory_order_release);
  update_max_level();
}

// Overrides bypass the cache, because it holds only the global default's answer.
Interest Callsite::interest() {
  if (overridden()) return Interest::Sometimes;
  std::uint8_t cached = interest_.load(std::memory_order_acquire);
  if (cached != kUnregistered) return static_cast<Interest>(cached);
  // Second check under the lock. Of threads racing past the fast path, only one asks the global
  // default and prepends this callsite to the list.
  std::lock_guard lock(registry_mutex());
  if (interest_.load() == kUnregistered) {
    interest_.store(static_cast<std::uint8_t>(interest_of(metadata_)), std::memory_order_release);
    next_ = callsites;
    callsites = this;
  }
  return static_cast<Interest>(interest_.load());
}

Subscriber* subscriber_for(Callsite& callsite) {
  const Interest interest = callsite.interest();
  if (interest == Interest::Never) return nullptr;
  Subscriber* subscriber = current();
  if (!subscriber || interest == Interest::Always) return subscriber;
  return subscriber->enabled(callsite.metadata()) ? subscriber : nullptr;
}

bool dispatching() { return in_dispatch; }

// Saves the outer flag so that ending a nested scope leaves the thread still marked as
// dispatching.
DispatchScope::DispatchScope() : outer_(in_dispatch) { in_dispatch = true; }
DispatchScope::~DispatchScope() { in_dispatch = outer_; }

}  // namespace qv_common::log
