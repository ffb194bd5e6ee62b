/*
 * Test support for log output: MemoryWriter keeps every written line under a mutex so a test can
 * read them back while other threads still log, and fixed_clock always yields the same instant so
 * formatted timestamps compare as exact text. ScopedStack builds a Stack from layers and holds it
 * together with a DefaultGuard, and layers() turns a list of concrete layer pointers into the
 * vector ScopedStack takes.
 */
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_common/log/fmt.h"

// Lines written through a log writer, kept in memory.
class MemoryWriter final : public qv_common::log::Writer {
 public:
  qv_common::Result<void, std::string> write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    return {};
  }
  // Returns a copy taken under the lock, so the caller never sees the vector change while other
  // threads keep writing.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// 2024-05-01T09:30:00.123456789Z
inline qv_common::log::TimePoint fixed_time() {
  using namespace std::chrono;
  return qv_common::log::TimePoint(sys_days(year(2024) / May / 1) + 9h + 30min + 123456789ns);
}

inline qv_common::log::Clock fixed_clock() {
  return [] { return std::optional<qv_common::log::TimePoint>(fixed_time()); };
}

// A subscriber made of `layers` over a span registry, the calling thread's
// default while this lives.
class ScopedStack {
 public:
  explicit ScopedStack(std::vector<std::unique_ptr<qv_common::log::Layer>> layers)
      : ScopedStack(std::make_shared<qv_common::log::Stack>(std::move(layers))) {}
  // stack_ copies the pointer before guard_ takes it by move; this relies on stack_ being declared
  // before guard_, and reversing the two members would leave stack_ null.
  explicit ScopedStack(std::shared_ptr<qv_common::log::Stack> stack) : stack_(stack), guard_(std::move(stack)) {}
  const std::shared_ptr<qv_common::log::Stack>& stack() const { return stack_; }

 private:
  std::shared_ptr<qv_common::log::Stack> stack_;
  qv_common::log::DefaultGuard guard_;
};

template <class... Layers>
std::vector<std::unique_ptr<qv_common::log::Layer>> layers(std::unique_ptr<Layers>... each) {
  std::vector<std::unique_ptr<qv_common::log::Layer>> out;
  (out.push_back(std::move(each)), ...);
  return out;
}
