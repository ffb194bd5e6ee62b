/*
 * Declares identifiers for the archived triggers table and a Defs entity whose four overrides
 * produce its table, indexes, views and the database trigger that closes its versions.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::triggers {

// System is a NOT NULL flag, and the .cpp gives it no default.
QV_IDENTIFIERS(Triggers, "triggers", Id, ProjectId, CollectionId, TriggerId, FunctionId, TriggerByCollectionId,
               TriggerByFunctionId, TriggerByTableId, Status, DefinedOn, DefinedById, System, ValidTo)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
  std::vector<Derived> create_db_triggers() const override;
};

}  // namespace qv_schema::schema::archive::v4::triggers
