/*
 * Builds the version 4 permissions table, where each row grants a role one permission type on one
 * entity, and adds one unique index. Views and seed rows are taken from the current permissions
 * definition.
 */
#include "qv_schema/schema/archive/v4/permissions.h"

#include "qv_schema/schema/archive/v4/roles.h"
#include "qv_schema/schema/current/permissions.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::permissions {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using P = Permissions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Only RoleId has a foreign key; EntityType and EntityId name the target without one, so any
  // kind of entity can be referenced.
  return {create_table(P::Table,
                       {
                           {P::Id, Text, NotNull, {}, PrimaryKey},
                           {P::RoleId, Text, NotNull},
                           {P::PermissionType, Text, NotNull},
                           {P::EntityType, Text, NotNull},
                           {P::EntityId, Text, NotNull},
                           {P::GrantedById, Text, NotNull},
                           {P::GrantedOn, Timestamptz, NotNull},
                           {P::Fixed, Boolean, NotNull},
                       },
                       {
                           {P::RoleId, roles::Roles::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The unique index lets a grant of a given type to a role on an entity appear at most once, so
  // inserting the same grant a second time fails.
  return create_indexes(P::Table, {
                                      {"permissions___role_id__permission_type__entity___idx",
                                       {P::RoleId, P::PermissionType, P::EntityType, P::EntityId},
                                       kUnique},
                                  });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  return current::permissions::Defs().create_views();
}
std::vector<b::InsertStatement> Defs::seeds() const { return current::permissions::Defs().seeds(); }

}  // namespace qv_schema::schema::archive::v4::permissions
