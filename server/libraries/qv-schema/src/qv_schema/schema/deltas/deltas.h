#pragma once
#include <cstdint>
#include <string>

#include "qv_common/result.h"
#include "qv_schema/schema/source.h"

// The migration steps of the catalogue: the step into version v turns a
// catalogue of version v-1 into version v. Each step is written against the
// schema of its own version.
namespace qv_schema::schema::deltas {

// The step into `version`, for 2 to 13. Any other version has no step: the
// error says "No delta migration for version <version>".
qv_common::Result<Delta, std::string> get(std::uint64_t version);

}  // namespace qv_schema::schema::deltas
