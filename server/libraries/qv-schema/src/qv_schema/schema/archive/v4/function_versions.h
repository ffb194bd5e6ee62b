#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::function_versions {

// Its one view reads columns that version 4 did not have yet: not carried.
class Defs : public compose::Entity {};

}  // namespace qv_schema::schema::archive::v4::function_versions
