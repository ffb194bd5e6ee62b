/*
 * Asks the calling thread's subscriber to create a span, then keeps a shared pointer to that
 * subscriber. Later record, follows_from, enter, exit and close calls therefore reach the same
 * subscriber even if the thread's default changes. Id 0 marks an inert span that holds no
 * subscriber, and each operation on such a span does nothing.
 */
#include "qv_common/log/span.h"

#include <utility>

namespace qv_common::log {

Span::Span(Level level, std::string_view target, std::string_view name, Fields fields) {
  if (!level_enabled(level)) return;
  std::shared_ptr<Subscriber> subscriber = current_shared();
  if (!subscriber) return;
  const Metadata metadata{name, target, level, Kind::Span};
  if (!subscriber->enabled(metadata)) return;
  DispatchScope scope;
  id_ = subscriber->new_span(metadata, std::move(fields));
  // The subscriber is kept only for a real span, so an inert one holds nothing alive.
  if (id_ != 0) subscriber_ = std::move(subscriber);
}

Span::~Span() { reset(); }

// The moved-from span is left with id 0, so its destructor closes nothing.
Span::Span(Span&& other) noexcept : subscriber_(std::move(other.subscriber_)), id_(std::exchange(other.id_, 0)) {}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    reset();
    subscriber_ = std::move(other.subscriber_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Span::reset() {
  if (id_ == 0) return;
  DispatchScope scope;
  subscriber_->close(id_);
  id_ = 0;
  subscriber_.reset();
}

void Span::record(Fields fields) const {
  if (id_ == 0) return;
  DispatchScope scope;
  subscriber_->record(id_, std::move(fields));
}

void Span::follows_from(const Span& other) const {
  // Ids from different subscribers are unrelated, so a link between them is dropped.
  if (id_ == 0 || other.id_ == 0 || subscriber_ != other.subscriber_) return;
  DispatchScope scope;
  subscriber_->follows_from(id_, other.id_);
}

Span::Entered::Entered(const Span& span) : span_(span) {
  if (span_.id_ != 0) span_.subscriber_->enter(span_.id_);
}

Span::Entered::~Entered() {
  if (span_.id_ != 0) span_.subscriber_->exit(span_.id_);
}

}  // namespace qv_common::log
