#pragma once
#include "qv_schema/identifier.h"

namespace qv_schema {

// The key/value table of a component schema.
QV_IDENTIFIERS(PlomtrixSystem, "plomtrix_system", Name, Value)

}  // namespace qv_schema
