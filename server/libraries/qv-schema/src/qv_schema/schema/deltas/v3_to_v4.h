#pragma once
#include "qv_schema/schema/source.h"

namespace qv_schema::schema::deltas::v3_to_v4 {

// Current-version side tables and pointer tables give way to validity intervals on the versioned rows.
Delta delta();

}  // namespace qv_schema::schema::deltas::v3_to_v4
