#pragma once
#include <cstdint>

namespace qv_common {

// Outcome of a server program run; the value is the index into the exit-code table.
enum class ExitStatus : std::uint8_t {
  Success,
  Code1,
  Code2,
  Code3,
  Failure,
  Code202,
  Code203,
  Code204,
  Code205,
};

// Process exit code of a status: 0, 1, 2, 3, 201, 202, 203, 204, 205.
int exit_code(ExitStatus status);

}  // namespace qv_common
