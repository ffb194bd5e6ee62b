/*
 * Declares the version 4 users_roles table identifiers and the entity that supplies its tables,
 * indexes, views and seed rows to a schema source.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::users_roles {

QV_IDENTIFIERS(UsersRoles, "users_roles", Id, UserId, RoleId, AddedOn, AddedById, Fixed)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
  std::vector<builder::InsertStatement> seeds() const override;
};

}  // namespace qv_schema::schema::archive::v4::users_roles
