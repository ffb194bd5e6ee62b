#pragma once
#include <memory>
#include <string_view>

#include "qv_common/log/dispatch.h"

namespace qv_common::log {

// A span: a named stretch of work with fields. Events emitted on a thread while
// it is inside an entered span carry that span (and its parents) as context.
// A span that no subscriber wants is inert.
class Span {
 public:
  Span() = default;
  Span(Level level, std::string_view target, std::string_view name, Fields fields = {});
  ~Span();
  Span(Span&& other) noexcept;
  Span& operator=(Span&& other) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  bool is_disabled() const { return id_ == 0; }
  SpanId id() const { return id_; }

  // Adds fields after creation.
  void record(Fields fields) const;
  void follows_from(const Span& other) const;

  class Entered {
   public:
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    friend class Span;
    explicit Entered(const Span& span);
    const Span& span_;
  };
  // Enters the span on the calling thread until the guard goes.
  [[nodiscard]] Entered enter() const { return Entered(*this); }

 private:
  void reset();
  std::shared_ptr<Subscriber> subscriber_;
  SpanId id_ = 0;
};

}  // namespace qv_common::log
