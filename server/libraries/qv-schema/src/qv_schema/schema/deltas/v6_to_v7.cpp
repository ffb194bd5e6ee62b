/*
 * Stamps version 7 only; nothing changes or is retired.
 */
#include "qv_schema/schema/deltas/v6_to_v7.h"

#include "qv_schema/schema/render.h"

namespace qv_schema::schema::deltas::v6_to_v7 {

Delta delta() { return {{render::update_db_version(7)}, {}}; }

}  // namespace qv_schema::schema::deltas::v6_to_v7
