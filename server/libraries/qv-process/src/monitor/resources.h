#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "monitor/space.h"

// The resource monitor: a background task that, in cycles, takes a snapshot of
// the system's and the process's memory and, for an instance folder, reports it
// with the disk space of the instance's folders as a debug event.
namespace qv_process::monitor {

// Memory of the system and of this process, in bytes.
struct Snapshot {
  std::uint32_t pid = 0;
  std::uint64_t process_resident = 0;  // 0 when the process could not be read
  std::uint64_t process_virtual = 0;
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t free = 0;
};

Snapshot take_snapshot();

// Seconds between cycles: QV_RESOURCES_MONITOR_CHECK_FREQUENCY, or 900 when it is
// unset, not text or not an unsigned 64-bit decimal number. 0 turns the monitor
// off (cycles without a pause would take a whole processor).
std::uint64_t check_frequency();

// The folder "uv cache dir" prints, none when the command cannot be run, fails
// or prints something that is not UTF-8 text.
std::optional<std::filesystem::path> uv_cache_dir();

// The measured places of an instance, in report order.
Space instance_space(const std::filesystem::path& instance, const std::filesystem::path& home,
                     const std::optional<std::filesystem::path>& uv_cache);

// The text of the debug event.
std::string format_report(const Snapshot& snapshot, const Space& space);

class ResourcesMonitor {
 public:
  using Sleeper = std::function<void(std::chrono::seconds)>;

  // Takes the first snapshot. `sleep` pauses between cycles (the real clock by default).
  explicit ResourcesMonitor(std::optional<std::filesystem::path> instance_dir, Sleeper sleep = {});

  // One cycle: a fresh snapshot, the report when there is an instance folder,
  // then the pause. False, doing nothing, when the frequency read before it is 0.
  bool cycle();

  // Cycles until the monitor is turned off.
  void run();

  const Snapshot& snapshot() const { return snapshot_; }

 private:
  std::optional<std::filesystem::path> instance_dir_;
  Sleeper sleep_;
  Snapshot snapshot_;
};

// Starts the monitor on a thread of its own that runs until the monitor is
// turned off or the thread is asked to stop, which cuts the default pause
// short; returns at once. The thread is stopped and joined when it goes.
std::jthread spawn(std::optional<std::filesystem::path> instance_dir, ResourcesMonitor::Sleeper sleep = {});

}  // namespace qv_process::monitor
