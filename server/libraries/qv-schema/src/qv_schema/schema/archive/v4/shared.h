#pragma once
#include <string>

#include "qv_schema/builder/schema.h"
#include "qv_schema/identifier.h"
#include "qv_schema/schema/sql/trigger.h"

// What the archived version-4 entities share.
namespace qv_schema::schema::archive::v4 {

// FOREIGN KEY (column) REFERENCES table (id) ON DELETE RESTRICT ON UPDATE RESTRICT.
builder::ForeignKey reference(builder::Iden column, builder::Iden table);

// FOREIGN KEY (project_id, column) REFERENCES table (project_id, id): groups
// and connections are identified within their project.
builder::ForeignKey project_reference(builder::Iden column, builder::Iden table);

// The version-closing trigger "<table>__scd2_close" of a versioned table whose
// logical rows are identified by `key` and whose versions start at `start`.
template <IdentifierEnum E>
schema::sql::trigger::Scd2TriggerDef scd2_close(E key, E start) {
  std::string table(name_of(E::Table));
  return {table + "__scd2_close", E::Table, key, start, E::ValidTo, E::Id};
}

}  // namespace qv_schema::schema::archive::v4
