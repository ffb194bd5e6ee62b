#pragma once
#include "qv_schema/schema/source.h"

namespace qv_schema::schema::deltas::v6_to_v7 {

// Records the version only.
Delta delta();

}  // namespace qv_schema::schema::deltas::v6_to_v7
