#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv_kubernetes::runtime::gateway::resolver {

// The kinds of placeholders, in declared order; the text of each is its name.
enum class PlaceholderKind : std::uint8_t {
  literal,
  literalAuto,
  config,
  configAuto,
  secret,
  secretAuto,
  system,
  systemAuto,
  runtime,
  runtimeAuto,
  env,
  var,
};

std::string_view as_str(PlaceholderKind kind);

// The kind a placeholder names, compared exactly (case matters).
std::optional<PlaceholderKind> kind_from_str(std::string_view text);

}  // namespace qv_kubernetes::runtime::gateway::resolver
