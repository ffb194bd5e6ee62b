#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "qv_common/log/dispatch.h"
#include "qv_common/log/event.h"
#include "qv_common/log/span.h"

// Structured log events. An event goes to the subscriber of the calling thread:
// its scoped default, else the process-wide logging system, else the fallback
// sink; with none of them it is dropped after one level comparison.
//
// The macros keep a callsite per place, so an event that the installed filters
// reject costs a level comparison and one cached load; its arguments are not
// evaluated:
//   QV_WARN("qv_zederud::ruzezivadev2::task", "retrying in {}", delay);
//   QV_EVENT(Level::Debug, kTarget, log::Fields{{"uri", uri}}, "resolved store path");
// The functions below do the same without a callsite cache.
namespace qv_common::log {

namespace detail {

void dispatch(Subscriber& subscriber, const Metadata& metadata, std::string message, Fields fields);

template <class... Args>
void emit_to(Subscriber& subscriber, const Callsite& callsite, Fields fields, fmt::format_string<Args...> format,
             Args&&... args) {
  dispatch(subscriber, callsite.metadata(), fmt::format(format, std::forward<Args>(args)...), std::move(fields));
}

template <class... Args>
void emit_to(Subscriber& subscriber, const Callsite& callsite, fmt::format_string<Args...> format, Args&&... args) {
  emit_to(subscriber, callsite, Fields{}, format, std::forward<Args>(args)...);
}

}  // namespace detail

void emit(Level level, std::string_view target, std::string message, Fields fields = {});

template <class... Args>
void event(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (level_enabled(level)) emit(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Trace, target, format, std::forward<Args>(args)...);
}

// A function that receives every event while no logging system is installed
// (the fallback subscriber, enabled for every level); an empty sink drops them.
// Returns the sink it replaces.
using Sink = std::function<void(const Event&)>;
Sink set_sink(Sink sink);

// Whether some subscriber could take an event now.
inline bool has_sink() { return max_level() != LevelFilter::Off; }

}  // namespace qv_common::log

#define QV_LOG_STRINGIFY_INNER(x) #x
#define QV_LOG_STRINGIFY(x) QV_LOG_STRINGIFY_INNER(x)

// QV_EVENT(level, target, [Fields,] format, args...)
#define QV_EVENT(level, target, ...)                                                                      \
  do {                                                                                                    \
    if (::qv_common::log::level_enabled(level)) {                                                         \
      static ::qv_common::log::Callsite qv_log_callsite_(                                                 \
          ::qv_common::log::Metadata{"event " __FILE__ ":" QV_LOG_STRINGIFY(__LINE__), (target), (level), \
                                     ::qv_common::log::Kind::Event, __FILE__, __LINE__});                 \
      if (auto* qv_log_subscriber_ = ::qv_common::log::subscriber_for(qv_log_callsite_))                  \
        ::qv_common::log::detail::emit_to(*qv_log_subscriber_, qv_log_callsite_, __VA_ARGS__);            \
    }                                                                                                     \
  } while (0)

#define QV_ERROR(target, ...) QV_EVENT(::qv_common::log::Level::Error, target, __VA_ARGS__)
#define QV_WARN(target, ...) QV_EVENT(::qv_common::log::Level::Warn, target, __VA_ARGS__)
#define QV_INFO(target, ...) QV_EVENT(::qv_common::log::Level::Info, target, __VA_ARGS__)
#define QV_DEBUG(target, ...) QV_EVENT(::qv_common::log::Level::Debug, target, __VA_ARGS__)
#define QV_TRACE(target, ...) QV_EVENT(::qv_common::log::Level::Trace, target, __VA_ARGS__)
