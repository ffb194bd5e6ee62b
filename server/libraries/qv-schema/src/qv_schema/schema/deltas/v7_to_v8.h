#pragma once
#include "qv_schema/schema/source.h"

namespace qv_schema::schema::deltas::v7_to_v8 {

// Run, version and worker ids become numbers.
Delta delta();

}  // namespace qv_schema::schema::deltas::v7_to_v8
