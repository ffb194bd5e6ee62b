/*
 * Names the version 4 functions table and its 21 columns, and declares the Defs entity that turns
 * them into the table, indexes, views and database trigger.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::functions {

QV_IDENTIFIERS(Functions, "functions", Id, ProjectId, CollectionId, Name, Description, Decorator, RuntimeValues,
               FunctionId, BasePath, StageId, StageBasePath, StorageVersion, BundleId, Snippet, DefinedOn, DefinedById,
               Status, Connector, Connection, Enabled, ValidTo)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
  std::vector<Derived> create_db_triggers() const override;
};

}  // namespace qv_schema::schema::archive::v4::functions
