/*
 * Maps placeholder kinds to and from their names through one table indexed by the enum's value.
 */
#include "runtime/gateway/resolver/kind.h"

#include <array>

namespace qv_kubernetes::runtime::gateway::resolver {
namespace {

// The order must match the declaration of PlaceholderKind: as_str indexes this array by the enum
// value, and kind_from_str casts a found index back.
constexpr std::array<std::string_view, 12> kNames{"literal", "literalAuto", "config", "configAuto",
                                                  "secret",  "secretAuto",  "system", "systemAuto",
                                                  "runtime", "runtimeAuto", "env",    "var"};

}  // namespace

std::string_view as_str(PlaceholderKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<PlaceholderKind> kind_from_str(std::string_view text) {
  // A linear, exact scan; for example, "secretAuto" is found at index 5 and gives secretAuto.
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == text) return static_cast<PlaceholderKind>(i);
  return std::nullopt;
}

}  // namespace qv_kubernetes::runtime::gateway::resolver
