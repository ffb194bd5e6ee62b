/*
 * Names the version 4 permissions table and its eight columns, and declares the Defs entity that
 * builds the table, index, views and seed inserts.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::permissions {

QV_IDENTIFIERS(Permissions, "permissions", Id, RoleId, PermissionType, EntityType, EntityId, GrantedById, GrantedOn,
               Fixed)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
  std::vector<builder::InsertStatement> seeds() const override;
};

}  // namespace qv_schema::schema::archive::v4::permissions
