#pragma once
#include "qv_schema/schema/source.h"

namespace qv_schema::schema::deltas::v2_to_v3 {

// Every attempt records the base path it ran under: its function version's, else its collection's, else its project's.
Delta delta();

}  // namespace qv_schema::schema::deltas::v2_to_v3
