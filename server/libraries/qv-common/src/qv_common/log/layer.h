#pragma once
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "qv_common/log/dispatch.h"

// Composing a subscriber from layers over a span registry.
namespace qv_common::log {

struct SpanData {
  std::string name;
  std::string target;
  Level level;
  Fields fields;  // creation fields, then recorded ones in order
  SpanId parent = 0;
  int references = 1;  // the span itself and each child still open
};

// The spans of one subscriber, and which of them each thread has entered.
class Registry {
 public:
  // A child of the calling thread's current span.
  SpanId create(const Metadata& metadata, Fields fields);
  void record(SpanId span, Fields fields);
  void enter(SpanId span) const;
  void exit(SpanId span) const;
  void close(SpanId span);

  // The calling thread's innermost entered span, 0 when none.
  SpanId current() const;

  // Calls `visit(const SpanData&)` for the current span and its parents,
  // outermost first (nothing when the thread is in no span).
  template <class Visit>
  void visit_scope(Visit&& visit) const {
    SpanId span = current();
    if (span == 0) return;
    std::shared_lock lock(mutex_);
    std::vector<const SpanData*> chain;
    for (auto it = spans_.find(span); it != spans_.end(); it = spans_.find(it->second.parent))
      chain.push_back(&it->second);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) visit(**it);
  }

 private:
  void release(SpanId span);  // with the lock held
  mutable std::shared_mutex mutex_;
  std::unordered_map<SpanId, SpanData> spans_;
};

// One layer of a subscriber. Every operation has a neutral default.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual void on_register_dispatch() {}
  virtual Interest register_callsite(const Metadata&) { return Interest::Always; }
  virtual bool enabled(const Metadata&, const Registry&) { return true; }
  virtual std::optional<LevelFilter> max_level_hint() { return std::nullopt; }
  // Whether span fields may be kept at all: false refuses a new span, or drops
  // a record, for every layer.
  virtual bool span_fields_allowed(std::span<const Field>) { return true; }
  virtual void on_new_span(SpanId, const Registry&) {}
  virtual void on_record(SpanId, std::span<const Field>, const Registry&) {}
  virtual void on_follows_from(SpanId, SpanId, const Registry&) {}
  virtual void on_enter(SpanId, const Registry&) {}
  virtual void on_exit(SpanId, const Registry&) {}
  virtual void on_close(SpanId, const Registry&) {}
  virtual bool event_enabled(const Event&, const Registry&) { return true; }
  virtual void on_event(const Event&, const Registry&) {}
};

// A subscriber made of a span registry and layers, listed from the bottom (next
// to the registry) up. Checks ask the top layer first and all must agree;
// notifications reach the bottom layer first.
class Stack final : public Subscriber {
 public:
  explicit Stack(std::vector<std::unique_ptr<Layer>> layers);

  Interest register_callsite(const Metadata& metadata) override;
  bool enabled(const Metadata& metadata) override;
  std::optional<LevelFilter> max_level_hint() override;
  SpanId new_span(const Metadata& metadata, Fields fields) override;
  void record(SpanId span, Fields fields) override;
  void follows_from(SpanId span, SpanId follows) override;
  void enter(SpanId span) override;
  void exit(SpanId span) override;
  void close(SpanId span) override;
  void event(const Event& event) override;

  const Registry& registry() const { return registry_; }

 private:
  Registry registry_;
  std::vector<std::unique_ptr<Layer>> layers_;
};

// A layer that can be replaced while the program runs. Every operation reads it
// under a reader lock; replacing it takes the writer lock.
class ReloadLayer final : public Layer {
 public:
  explicit ReloadLayer(std::unique_ptr<Layer> inner);

  struct State {
    std::shared_mutex mutex;
    std::unique_ptr<Layer> layer;
  };

  class Handle {
   public:
    // Replaces the layer and refreshes every callsite's cached interest.
    void reload(std::unique_ptr<Layer> layer) const;

   private:
    friend class ReloadLayer;
    explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };
  Handle handle() const { return Handle(state_); }

  void on_register_dispatch() override;
  Interest register_callsite(const Metadata& metadata) override;
  bool enabled(const Metadata& metadata, const Registry& spans) override;
  std::optional<LevelFilter> max_level_hint() override;
  bool span_fields_allowed(std::span<const Field> fields) override;
  void on_new_span(SpanId span, const Registry& spans) override;
  void on_record(SpanId span, std::span<const Field> fields, const Registry& spans) override;
  void on_follows_from(SpanId span, SpanId follows, const Registry& spans) override;
  void on_enter(SpanId span, const Registry& spans) override;
  void on_exit(SpanId span, const Registry& spans) override;
  void on_close(SpanId span, const Registry& spans) override;
  bool event_enabled(const Event& event, const Registry& spans) override;
  void on_event(const Event& event, const Registry& spans) override;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv_common::log
