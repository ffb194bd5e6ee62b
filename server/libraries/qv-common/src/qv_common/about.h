#pragma once
#include <map>
#include <string>

namespace qv_common::about {

using BuildMetadata = std::map<std::string, std::string>;

// Inserts one entry into the build-metadata map.
void put(BuildMetadata& map, std::string key, std::string value);

// The metadata fixed when the program was configured (QV_VERSION and the rest).
BuildMetadata build_metadata();

// Runs the companion "qv_about" from PATH with the build metadata added to its
// environment. Returns when it succeeded; ends the process with exit code 1 when
// it failed; a companion that cannot be started is a fatal error.
void qvabout();

}  // namespace qv_common::about
