/*
 * Helpers for switching the process's working folder: reading the configuration folder from the
 * manifest, recording the current one, and moving to either, each reporting failure through a
 * result or an empty optional instead of throwing.
 */
#include "launcher/folders.h"

#include <system_error>

#include <fmt/format.h>

#include "qv_common/manifest/manifest.h"
#include "qv_common/text.h"

namespace qv_process::launcher {

qv_common::Result<void, std::string> move_to_dir(const std::optional<fs::path>& dir) {
  // An empty optional, a folder that could not be found, is an error and not a no-op.
  if (!dir) return std::string("Failed to determine folder to move...");
  std::error_code ec;
  fs::current_path(*dir, ec);
  if (ec) {
    return fmt::format("Failed to set current folder '{}' for this worker: {}", qv_common::text::quoted(dir->string()),
                       ec.message());
  }
  return {};
}

std::optional<fs::path> obtain_config_dir() {
  auto inf = qv_common::manifest::read();
  if (!inf.ok()) return std::nullopt;
  return inf->config;
}

std::optional<fs::path> obtain_current_dir() {
  std::error_code ec;
  auto path = fs::current_path(ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace qv_process::launcher
