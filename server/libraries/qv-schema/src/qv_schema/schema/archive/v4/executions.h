/*
 * Names the version 4 executions table and its eleven columns, plus the executions__with_names
 * identifier, and declares the Defs entity that builds the table, indexes and views from them.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::executions {

QV_IDENTIFIERS(Executions, "executions", Id, ProjectId, Name, CollectionId, FunctionVersionId, TriggeredOn,
               TriggeredById, RecursionOptions, FunctionId, TriggerType, ExternalUid)
QV_IDENTIFIERS(ExecutionsWithNames, "executions__with_names")

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
};

}  // namespace qv_schema::schema::archive::v4::executions
