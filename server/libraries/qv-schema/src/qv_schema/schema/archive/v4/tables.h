/*
 * Declares identifiers for the archived, versioned tables table and a Defs entity whose four
 * overrides produce its table, indexes, views and scd2 closing trigger.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::tables {

// TableType and ValidTo must stay in this list: the .cpp gives TableType a default, and scd2_close
// needs ValidTo.
QV_IDENTIFIERS(Tables, "tables", Id, ProjectId, CollectionId, TableId, Name, FunctionId, FunctionVersionId,
               FunctionParamPos, Private, Partitioned, DefinedOn, DefinedById, Status, TableType, ValidTo)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
  std::vector<Derived> create_db_triggers() const override;
};

}  // namespace qv_schema::schema::archive::v4::tables
