#include "launcher/config.h"

namespace qv_process::launcher {

void load_config(const std::optional<std::filesystem::path>&, const std::vector<std::filesystem::path>&, bool) {}

}  // namespace qv_process::launcher
