#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qv_common/log/log.h"

// Collects the events of one target while it lives, in place of the installed sink.
class CapturedEvents {
 public:
  using Captured = std::pair<qv_common::log::Level, std::string>;

  explicit CapturedEvents(std::string target) : target_(std::move(target)) {
    previous_ = qv_common::log::set_sink([this](const qv_common::log::Event& e) {
      if (e.target != target_) return;
      std::lock_guard lock(mutex_);
      events_.emplace_back(e.level, e.message);
    });
  }
  ~CapturedEvents() { qv_common::log::set_sink(std::move(previous_)); }
  CapturedEvents(const CapturedEvents&) = delete;
  CapturedEvents& operator=(const CapturedEvents&) = delete;

  // The events so far, which are then forgotten.
  std::vector<Captured> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::string target_;
  std::mutex mutex_;
  std::vector<Captured> events_;
  qv_common::log::Sink previous_;
};
