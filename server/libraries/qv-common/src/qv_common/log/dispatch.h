#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "qv_common/log/event.h"
#include "qv_common/result.h"

// The subscriber interface and where events go: a scoped default of the calling
// thread, else the process-wide default (installed once), else nowhere.
namespace qv_common::log {

// How much a subscriber cares about a callsite: never (skip it for good), always
// (skip the enabled check) or sometimes (ask each time).
enum class Interest : std::uint8_t { Never, Sometimes, Always };

// Equal interests stay; different ones become sometimes.
constexpr Interest combine(Interest a, Interest b) { return a == b ? a : Interest::Sometimes; }

using SpanId = std::uint64_t;  // 0: no span

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual Interest register_callsite(const Metadata& metadata) = 0;
  virtual bool enabled(const Metadata& metadata) = 0;
  // The most verbose level this subscriber can enable; none when it cannot tell.
  virtual std::optional<LevelFilter> max_level_hint() = 0;
  // Creates a span as a child of the calling thread's current span; 0 when refused.
  virtual SpanId new_span(const Metadata& metadata, Fields fields) = 0;
  virtual void record(SpanId span, Fields fields) = 0;
  virtual void follows_from(SpanId span, SpanId follows) = 0;
  virtual void enter(SpanId span) = 0;
  virtual void exit(SpanId span) = 0;
  virtual void close(SpanId span) = 0;
  virtual void event(const Event& event) = 0;
};

// The subscriber events of the calling thread go to, or nullptr.
Subscriber* current();
// The same, shared (for what keeps it, such as a span).
std::shared_ptr<Subscriber> current_shared();

// A subscriber for events while no default is installed on the calling thread
// or for the process (tests capture events with it). Returns the one it replaces.
std::shared_ptr<Subscriber> set_fallback(std::shared_ptr<Subscriber> subscriber);

// The most verbose level any subscriber can enable: a disabled level costs one
// comparison with it.
LevelFilter max_level();
inline bool level_enabled(Level level) { return enables(max_level(), level); }

// Installs the process-wide default. Only the first installation succeeds; the
// error of a later one is the facility's message.
Result<void, std::string> set_global_default(std::shared_ptr<Subscriber> subscriber);

// Makes `subscriber` the calling thread's default until the guard goes.
class DefaultGuard {
 public:
  explicit DefaultGuard(std::shared_ptr<Subscriber> subscriber);
  ~DefaultGuard();
  DefaultGuard(const DefaultGuard&) = delete;
  DefaultGuard& operator=(const DefaultGuard&) = delete;

 private:
  std::shared_ptr<Subscriber> previous_;
};

// Asks every callsite seen so far for its interest again (after a filter changed).
void rebuild_interest_cache();

// Whether the calling thread is handing an event or span to a subscriber right
// now (a fatal-error hook must not log from inside the logging system).
bool dispatching();

// One place that emits events. The interest of the process-wide default is
// cached here on first use and refreshed when the default or its filter changes.
class Callsite {
 public:
  constexpr explicit Callsite(Metadata metadata) : metadata_(metadata) {}
  const Metadata& metadata() const { return metadata_; }
  Interest interest();

 private:
  friend void rebuild_interest_cache();
  static constexpr std::uint8_t kUnregistered = 0xff;
  Metadata metadata_;
  std::atomic<std::uint8_t> interest_{kUnregistered};
  Callsite* next_ = nullptr;
};

// The calling thread's subscriber when it takes events of this callsite: the
// cached interest first, the enabled check only when it is "sometimes".
Subscriber* subscriber_for(Callsite& callsite);

// Marks the calling thread as dispatching for the guard's life.
class DispatchScope {
 public:
  DispatchScope();
  ~DispatchScope();
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  bool outer_;
};

}  // namespace qv_common::log
