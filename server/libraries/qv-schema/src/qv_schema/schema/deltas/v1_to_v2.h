#pragma once
#include "qv_schema/schema/source.h"

namespace qv_schema::schema::deltas::v1_to_v2 {

// Users without an e-mail address get NULL instead of "-".
Delta delta();

}  // namespace qv_schema::schema::deltas::v1_to_v2
