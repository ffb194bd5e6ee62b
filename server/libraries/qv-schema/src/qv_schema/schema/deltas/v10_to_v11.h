#pragma once
#include "qv_schema/schema/source.h"

namespace qv_schema::schema::deltas::v10_to_v11 {

// Functions get a type and may name a parent function.
Delta delta();

}  // namespace qv_schema::schema::deltas::v10_to_v11
