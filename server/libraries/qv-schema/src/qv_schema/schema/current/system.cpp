/*
 * Seeds the system key/value table with a single name/value row; this entity overrides only seeds,
 * so it creates no table.
 */
#include "qv_schema/schema/current/system.h"

#include "qv_schema/schema/current/shared.h"
#include "qv_schema/system.h"

namespace qv_schema::schema::current::system {

namespace b = builder;

std::vector<b::InsertStatement> Defs::seeds() const {
  // The product generation.
  return {seed_values(PlomtrixSystem::Table, {PlomtrixSystem::Name, PlomtrixSystem::Value},
                      {b::val("plomtrix_version"), b::val("2")})};
}

}  // namespace qv_schema::schema::current::system
