#pragma once
#include <filesystem>

namespace qv_common::env {

// The process working folder; failing to read it is a fatal error.
std::filesystem::path get_current_dir();

// HOME when set (any value, also empty), else the home folder of the password
// database entry of the real user; none is a fatal error.
std::filesystem::path get_home_dir();

}  // namespace qv_common::env
