/*
 * Defines the archived version-4 users_roles table linking users to roles, its two indexes, and
 * views and seeds taken from the current users_roles schema.
 */
#include "qv_schema/schema/archive/v4/users_roles.h"

#include "qv_schema/schema/archive/v4/roles.h"
#include "qv_schema/schema/current/users_roles.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::users_roles {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;

// RoleId is the only foreign key, pointing to roles. Fixed has no default, so every insert, seeds
// included, must set it.
std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // user_id has no foreign key.
  return {create_table(UsersRoles::Table,
                       {
                           {UsersRoles::Id, Text, NotNull, {}, PrimaryKey},
                           {UsersRoles::UserId, Text, NotNull},
                           {UsersRoles::RoleId, Text, NotNull},
                           {UsersRoles::AddedOn, Timestamptz, NotNull},
                           {UsersRoles::AddedById, Text, NotNull},
                           {UsersRoles::Fixed, Boolean, NotNull},
                       },
                       {
                           {UsersRoles::RoleId, roles::Roles::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The unique index on (UserId, RoleId) lets a user hold each role at most once, so a duplicate
  // grant fails on insert. The (RoleId, Id) index orders rows by role first.
  return create_indexes(UsersRoles::Table,
                        {
                            {"users_roles___role_id__id___idx", {UsersRoles::RoleId, UsersRoles::Id}},
                            {"roles___user_id__role_id___idx", {UsersRoles::UserId, UsersRoles::RoleId}, kUnique},
                        });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  return current::users_roles::Defs().create_views();
}
std::vector<b::InsertStatement> Defs::seeds() const { return current::users_roles::Defs().seeds(); }

}  // namespace qv_schema::schema::archive::v4::users_roles
