#pragma once
#include <string>

namespace qv_zederud::ruzezivadev2::commands {

// The sample documents printed by `samples`.
std::string samples_text();

}  // namespace qv_zederud::ruzezivadev2::commands
