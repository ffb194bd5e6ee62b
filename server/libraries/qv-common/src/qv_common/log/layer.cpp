/*
 * Keeps a subscriber's open spans and sends each subscriber call through a list of layers.
 * Registry stores span data in a map under a shared mutex, with parent links and reference counts
 * so that a parent stays while any child is open. Which spans a thread has entered is kept in one
 * thread-local stack that every registry shares, with each entry tagged by its registry. Stack
 * runs checks from the last layer to the first and stops at the first refusal, and sends
 * notifications from the first layer to the last. It creates a span in the registry before layers
 * hear of it, and releases it only after they have seen the close. ReloadLayer forwards every call
 * to a replaceable inner layer through state it shares with its Handle.
 */
#include "qv_common/log/layer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace qv_common::log {
namespace {

// Starts at 1 because 0 means no span. The counter is shared by every registry, so ids are unique
// in the process; relaxed order is enough because only uniqueness matters.
std::atomic<SpanId> next_span_id{1};

// The spans each thread has entered, innermost last, with their registry.
thread_local std::vector<std::pair<const Registry*, SpanId>> entered;

}  // namespace

SpanId Registry::create(const Metadata& metadata, Fields fields) {
  // Read before taking the lock; current() touches only the thread-local stack.
  const SpanId parent = current();
  const SpanId id = next_span_id.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock lock(mutex_);
  auto parent_it = spans_.find(parent);
  // The parent gains a reference for this child, so it stays in the map until the child closes. If
  // the thread's current span is no longer in this map, the child is stored with parent 0.
  if (parent_it != spans_.end()) ++parent_it->second.references;
  spans_.emplace(id, SpanData{std::string(metadata.name), std::string(metadata.target), metadata.level,
                              std::move(fields), parent_it != spans_.end() ? parent : 0});
  return id;
}

void Registry::record(SpanId span, Fields fields) {
  std::unique_lock lock(mutex_);
  auto it = spans_.find(span);
  // Fields for an unknown or already released span are dropped.
  if (it == spans_.end()) return;
  auto& target = it->second.fields;
  target.insert(target.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
}

void Registry::enter(SpanId span) const { entered.emplace_back(this, span); }

void Registry::exit(SpanId span) const {
  // Searching from the innermost end means that a span entered twice loses only its latest entry.
  // Exiting a span that was never entered does nothing.
  auto it = std::find(entered.rbegin(), entered.rend(), std::pair<const Registry*, SpanId>(this, span));
  // std::next(it).base() is the forward iterator to the element that the reverse iterator points
  // at.
  if (it != entered.rend()) entered.erase(std::next(it).base());
}

void Registry::close(SpanId span) {
  std::unique_lock lock(mutex_);
  release(span);
}

void Registry::release(SpanId span) {
  while (span != 0) {
    auto it = spans_.find(span);
    // Walks up the parents, dropping one reference at each level. Example: parent P has 2
    // references (itself and child C). close(P) leaves 1, so P stays; close(C) erases C, then
    // drops P to 0 and erases it too, then continues with P's parent.
    if (it == spans_.end() || --it->second.references > 0) return;
    span = it->second.parent;
    spans_.erase(it);
  }
}

SpanId Registry::current() const {
  for (auto it = entered.rbegin(); it != entered.rend(); ++it)
    if (it->first == this) return it->second;
  return 0;
}

Stack::Stack(std::vector<std::unique_ptr<Layer>> layers) : layers_(std::move(layers)) {
  for (auto& layer : layers_) layer->on_register_dispatch();
}

Interest Stack::register_callsite(const Metadata& metadata) {
  Interest interest = Interest::Always;
  // Top layer first. Layers answering Always and Sometimes give Sometimes; the first Never returns
  // at once, and the layers below it are not asked.
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    const Interest own = (*it)->register_callsite(metadata);
    if (own == Interest::Never) return Interest::Never;
    if (own == Interest::Sometimes) interest = Interest::Sometimes;
  }
  return interest;
}

bool Stack::enabled(const Metadata& metadata) {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
    if (!(*it)->enabled(metadata, registry_)) return false;
  return true;
}

std::optional<LevelFilter> Stack::max_level_hint() {
  std::optional<LevelFilter> hint;
  for (auto& layer : layers_)
    if (auto own = layer->max_level_hint()) hint = hint ? std::min(*hint, *own) : *own;
  return hint;
}

SpanId Stack::new_span(const Metadata& metadata, Fields fields) {
  for (auto& layer : layers_)
    if (!layer->span_fields_allowed(fields)) return 0;
  const SpanId id = registry_.create(metadata, std::move(fields));
  for (auto& layer : layers_) layer->on_new_span(id, registry_);
  return id;
}

void Stack::record(SpanId span, Fields fields) {
  for (auto& layer : layers_)
    if (!layer->span_fields_allowed(fields)) return;
  // Layers see the fields as a view before the registry takes them by move, so the move must come
  // last. Layers hear of records even for spans that the registry no longer holds.
  for (auto& layer : layers_) layer->on_record(span, fields, registry_);
  registry_.record(span, std::move(fields));
}

void Stack::follows_from(SpanId span, SpanId follows) {
  for (auto& layer : layers_) layer->on_follows_from(span, follows, registry_);
}

void Stack::enter(SpanId span) {
  // The registry enters first, so a layer calling current() in on_enter already sees this span.
  registry_.enter(span);
  for (auto& layer : layers_) layer->on_enter(span, registry_);
}

void Stack::exit(SpanId span) {
  // The registry exits first, so in on_exit the current span is already the outer one.
  registry_.exit(span);
  for (auto& layer : layers_) layer->on_exit(span, registry_);
}

void Stack::close(SpanId span) {
  // Layers are told before the release, so the span's data can still be read during on_close.
  for (auto& layer : layers_) layer->on_close(span, registry_);
  registry_.close(span);
}

void Stack::event(const Event& event) {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
    if (!(*it)->event_enabled(event, registry_)) return;
  for (auto& layer : layers_) layer->on_event(event, registry_);
}

// The state sits behind a shared pointer so that every Handle reaches the same lock and inner
// layer.
ReloadLayer::ReloadLayer(std::unique_ptr<Layer> inner) : state_(std::make_shared<State>()) {
  state_->layer = std::move(inner);
}

void ReloadLayer::Handle::reload(std::unique_ptr<Layer> layer) const {
  {
    std::unique_lock lock(state_->mutex);
    // The old layer ends up in the parameter and is destroyed when this method returns, after the
    // writer lock has been released.
    std::swap(state_->layer, layer);
  }
  // Runs only once the new layer is in place and the writer lock is gone.
  rebuild_interest_cache();
}

// The reader lock is held for the whole forwarded call, so the inner layer cannot be replaced or
// destroyed while it is running.
#define QV_RELOAD_READ(call)            \
  std::shared_lock lock(state_->mutex); \
  return state_->layer->call

void ReloadLayer::on_register_dispatch() { QV_RELOAD_READ(on_register_dispatch()); }
Interest ReloadLayer::register_callsite(const Metadata& metadata) { QV_RELOAD_READ(register_callsite(metadata)); }
bool ReloadLayer::enabled(const Metadata& metadata, const Registry& spans) { QV_RELOAD_READ(enabled(metadata, spans)); }
std::optional<LevelFilter> ReloadLayer::max_level_hint() { QV_RELOAD_READ(max_level_hint()); }
bool ReloadLayer::span_fields_allowed(std::span<const Field> fields) { QV_RELOAD_READ(span_fields_allowed(fields)); }
void ReloadLayer::on_new_span(SpanId span, const Registry& spans) { QV_RELOAD_READ(on_new_span(span, spans)); }
void ReloadLayer::on_record(SpanId span, std::span<const Field> fields, const Registry& spans) {
  QV_RELOAD_READ(on_record(span, fields, spans));
}
void ReloadLayer::on_follows_from(SpanId span, SpanId follows, const Registry& spans) {
  QV_RELOAD_READ(on_follows_from(span, follows, spans));
}
void ReloadLayer::on_enter(SpanId span, const Registry& spans) { QV_RELOAD_READ(on_enter(span, spans)); }
void ReloadLayer::on_exit(SpanId span, const Registry& spans) { QV_RELOAD_READ(on_exit(span, spans)); }
void ReloadLayer::on_close(SpanId span, const Registry& spans) { QV_RELOAD_READ(on_close(span, spans)); }
bool ReloadLayer::event_enabled(const Event& event, const Registry& spans) {
  QV_RELOAD_READ(event_enabled(event, spans));
}
void ReloadLayer::on_event(const Event& event, const Registry& spans) { QV_RELOAD_READ(on_event(event, spans)); }

#undef QV_RELOAD_READ

}  // namespace qv_common::log
