#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "qv_common/result.h"

// The launcher's working folders: the command line is parsed and the
// configuration loaded in the configuration folder, then the launcher moves back.
namespace qv_process::launcher {

namespace fs = std::filesystem;

qv_common::Result<void, std::string> move_to_dir(const std::optional<fs::path>& dir);
std::optional<fs::path> obtain_config_dir();
std::optional<fs::path> obtain_current_dir();

}  // namespace qv_process::launcher
