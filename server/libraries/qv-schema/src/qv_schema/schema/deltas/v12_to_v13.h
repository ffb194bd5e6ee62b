#pragma once
#include "qv_schema/schema/source.h"

namespace qv_schema::schema::deltas::v12_to_v13 {

// Live names become unique per collection, role assignments need their user, inputs record the table version they read,
// workers retry, runs count recoveries, versions without data become pending, and executions and transactions take
// their status from their runs.
Delta delta();

}  // namespace qv_schema::schema::deltas::v12_to_v13
