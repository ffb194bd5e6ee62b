#pragma once
#include <filesystem>
#include <string>

#include "qv_common/result.h"

namespace qv_common::manifest {

// The instance manifest "inf" of a working folder.
struct Inf {
  std::string name;
  std::filesystem::path config;
  std::filesystem::path work;
  std::filesystem::path queue;
  std::filesystem::path etc;
};

// Bound on the size of "inf"; a larger file is unreadable.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Reads "inf" from the working folder. Callers treat any error like a missing manifest.
Result<Inf, std::string> read();

// Parses manifest text (all five keys required, others ignored).
Result<Inf, std::string> parse(std::string_view text);

}  // namespace qv_common::manifest
