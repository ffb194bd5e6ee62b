/*
 * Defines the permissions table, which grants a permission type on an entity to a role, along with
 * its uniqueness index and a view with readable names. seeds adds the built-in grants. It looks up
 * each role by name and builds one insert-from-select per grant, so the role ids come from the
 * roles table rather than from this code.
 */
#include "qv_schema/schema/current/permissions.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::permissions {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using P = Permissions;
using projects::Projects;
using projects::ProjectsResolved;
using roles::Roles;
using users::Users;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {create_table(P::Table,
                       {
                           {P::Id, IdText, NotNull, {}, PrimaryKey},
                           {P::RoleId, IdText, NotNull},
                           {P::PermissionType, Text, NotNull},
                           {P::EntityType, Text, NotNull},
                           {P::EntityId, IdText, NotNull},  // the all-entities id for grants on every entity
                           {P::GrantedById, IdText, NotNull},
                           {P::GrantedOn, Timestamptz, NotNull},
                           {P::Fixed, Boolean, NotNull},
                       },
                       {
                           {P::RoleId, Roles::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // A role can hold a given permission type on a given entity only once; a second identical grant
  // fails on this index. Every seeded grant uses the all-entities id, so no two seed rows may
  // share the same role, permission type and entity type.
  return create_indexes(P::Table, {
                                      {"permissions___role_id__permission_type__entity___idx",
                                       {P::RoleId, P::PermissionType, P::EntityType, P::EntityId},
                                       kUnique},
                                  });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  // A grant on all entities shows no entity id and no entity name.
  b::SelectStatement with_names;
  // EntityId is left out of columns_of so that the CASE expression below can take its name. The
  // entity column holds a project name only when EntityId matches a project; otherwise it is null.
  with_names
      .columns(columns_of(P::Table,
                          {P::Id, P::RoleId, P::PermissionType, P::EntityType, P::GrantedById, P::GrantedOn, P::Fixed}))
      .expr_as(user_name_or_id(Users::Table, P::Table, P::GrantedById), "granted_by")
      .expr_as(b::case_when(b::col(P::Table, P::EntityId).eq(b::val(kAllEntitiesId)), b::null_value())
                   .else_(b::col(P::Table, P::EntityId)),
               P::EntityId)
      .expr_as(b::col(Roles::Table, Roles::Name), "role")
      .expr_as(b::col(ProjectsResolved::Table, Projects::Name), "entity")
      .from(b::table(P::Table))
      .left_join(b::table(Users::Table), b::col(P::Table, P::GrantedById).eq(b::col(Users::Table, Users::Id)))
      .left_join(b::table(Roles::Table), b::col(P::Table, P::RoleId).eq(b::col(Roles::Table, Roles::Id)))
      .left_join(b::table(ProjectsResolved::Table),
                 b::col(P::Table, P::EntityId).eq(b::col(ProjectsResolved::Table, Projects::Id)));
  return {{with_names, "permissions__with_names"}};
}

std::vector<b::InsertStatement> Defs::seeds() const {
  struct Row {
    const char* id;
    const char* role;
    const char* permission_type;
    const char* entity_type;
    bool fixed;
  };
  // Each row gives the permission id, role name, permission type, entity type and fixed flag. The
  // entity, granter and grant time are the same for every row.
  const Row rows[] = {
      {"00000000000000000000000010", "sys_admin", "manage_access", "system", true},
      {"00000000000000000000000014", "sys_admin", "create_projects", "system", true},
      {"00000000000000000000000100", "sys_admin", "manage_roles", "system", true},
      {"00000000000000000000000104", "sys_admin", "manage_project", "project", true},
      {"00000000000000000000000108", "default", "create_projects", "system", false},
      {"0000000000000000000000020s", "project_creator", "create_projects", "system", true},
  };
  std::vector<b::InsertStatement> out;
  for (const auto& r : rows) {
    b::SelectStatement select;
    // Values follow the column order of create_tables: id, role id, permission type, entity type,
    // entity id, granter, grant time, fixed. The role id comes from the roles row matched by name,
    // so if no role has that name the select yields no row.
    select
        .columns({b::val(r.id), b::col(Roles::Table, Roles::Id), b::val(r.permission_type), b::val(r.entity_type),
                  b::val(kAllEntitiesId), b::val(kSystemUserId), b::custom("CURRENT_TIMESTAMP"), b::val(r.fixed)})
        .from(b::table(Roles::Table))
        .and_where(b::col(Roles::Table, Roles::Name).eq(b::val(r.role)));
    out.push_back(seed_select(P::Table, column_members<P>(), std::move(select)));
  }
  return out;
}

}  // namespace qv_schema::schema::current::permissions
