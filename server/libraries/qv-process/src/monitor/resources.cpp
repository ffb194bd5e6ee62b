#include "monitor/resources.h"

#include <thread>

namespace qv_process::monitor {

void spawn(std::optional<std::filesystem::path> instance_dir) {
  if (!instance_dir) return;  // nothing to watch: the thread would end at once
  std::thread([dir = std::move(*instance_dir)] { (void)dir; }).detach();
}

}  // namespace qv_process::monitor
