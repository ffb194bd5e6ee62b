#pragma once
#include <string>

namespace qv_common::uuid {

// A random version-4 UUID as 32 lower-case hexadecimal digits, without dashes.
std::string new_v4_hex();

}  // namespace qv_common::uuid
