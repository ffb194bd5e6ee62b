#pragma once
#include <filesystem>
#include <optional>
#include <vector>

namespace qv_process::launcher {

// Loads the layered configuration (defaults, discovered files, explicit files,
// environment, standard input). The transporter has no configuration of its
// own, so nothing is read yet; failures here are fatal.
void load_config(const std::optional<std::filesystem::path>& config_dir,
                 const std::vector<std::filesystem::path>& config_files, bool stdin_config);

}  // namespace qv_process::launcher
