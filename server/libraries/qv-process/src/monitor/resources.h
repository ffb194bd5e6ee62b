#pragma once
#include <filesystem>
#include <optional>

namespace qv_process::monitor {

// Starts the detached resource-monitor thread. It reports only for an instance
// folder; without one it has nothing to watch.
void spawn(std::optional<std::filesystem::path> instance_dir);

}  // namespace qv_process::monitor
