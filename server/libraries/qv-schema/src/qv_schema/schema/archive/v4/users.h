/*
 * Declares identifiers for the archived users table and a Defs entity that supplies its table,
 * views and seed rows, with no index or trigger override.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::users {

QV_IDENTIFIERS(Users, "users", Id, Name, FullName, Email, CreatedOn, CreatedById, ModifiedOn, ModifiedById,
               PasswordHash, PasswordSetOn, PasswordMustChange, Enabled, System)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
  std::vector<builder::InsertStatement> seeds() const override;
};

}  // namespace qv_schema::schema::archive::v4::users
