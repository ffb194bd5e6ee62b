/*
 * Keeps one process-wide log sink and passes events to it. set_sink swaps it under a mutex; emit
 * copies the shared pointer under that mutex and calls the sink outside it, so a swap can happen
 * during a call and the old sink stays alive until its running calls end. has_sink reads a
 * separate atomic flag without the lock.
 */
#include "qv_common/log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace qv_common::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> installed;  // guarded by sink_mutex
// Mirrors installed != nullptr; read relaxed, it may briefly lag a concurrent set_sink.
std::atomic<bool> sink_present{false};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  Sink previous = installed ? *installed : Sink();
  // An empty Sink uninstalls, leaving installed null.
  installed = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  sink_present = installed != nullptr;
  return previous;
}

bool has_sink() { return sink_present.load(std::memory_order_relaxed); }

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = installed;
  }
  if (sink) (*sink)(Event{level, target, std::move(message), std::move(fields)});
}

}  // namespace qv_common::log
