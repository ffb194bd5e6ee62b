/*
 * Maps each ExitStatus to its process exit code through a nine-entry lookup table.
 */
#include "qv_common/status.h"

#include <array>

namespace qv_common {

int exit_code(ExitStatus status) {
  static constexpr std::array<int, 9> kCodes{0, 1, 2, 3, 201, 202, 203, 204, 205};
  return kCodes.at(static_cast<std::size_t>(status));
}

}  // namespace qv_common
