/*
 * Defines the table that links users to roles, its indexes, a view with readable names and the
 * admin user's seed links. Each link holds a user id and a role id, when and by whom it was added,
 * and a Fixed flag. Foreign keys tie UserId to users and RoleId to roles, and a unique index
 * allows one row per user and role pair. seeds finds the ids by name when the insert runs, so the
 * users and roles seeds must run first; otherwise the select matches nothing and no row is
 * inserted.
 */
#include "qv_schema/schema/current/users_roles.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/render.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::users_roles {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using roles::Roles;
using users::Users;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // AddedById carries no foreign key, unlike UserId and RoleId.
  return {create_table(UsersRoles::Table,
                       {
                           {UsersRoles::Id, IdText, NotNull, {}, PrimaryKey},
                           {UsersRoles::UserId, IdText, NotNull},
                           {UsersRoles::RoleId, IdText, NotNull},
                           {UsersRoles::AddedOn, Timestamptz, NotNull},
                           {UsersRoles::AddedById, IdText, NotNull},
                           {UsersRoles::Fixed, Boolean, NotNull},
                       },
                       {
                           {UsersRoles::UserId, Users::Table},
                           {UsersRoles::RoleId, Roles::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The unique index on (UserId, RoleId) makes a second grant of the same role to the same user
  // fail.
  return create_indexes(UsersRoles::Table,
                        {
                            {"users_roles___role_id__id___idx", {UsersRoles::RoleId, UsersRoles::Id}},
                            {"roles___user_id__role_id___idx", {UsersRoles::UserId, UsersRoles::RoleId}, kUnique},
                        });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  const char* added_by_user = "added_by_user";
  b::SelectStatement with_names;
  // Columns are listed one by one so that each name sits after its id: user after UserId, role
  // after RoleId and added_by after AddedById. Users is joined a second time as added_by_user, so
  // the granting user's name comes from its own row. The role column is built by
  // render::name_or_id over Roles::Name and RoleId.
  with_names.columns(columns_of(UsersRoles::Table, {UsersRoles::Id, UsersRoles::UserId}))
      .expr_as(user_name_or_id(Users::Table, UsersRoles::Table, UsersRoles::UserId), "user")
      .column(b::col(UsersRoles::Table, UsersRoles::RoleId))
      .expr_as(render::name_or_id(Roles::Table, Roles::Name, UsersRoles::RoleId), "role")
      .columns(columns_of(UsersRoles::Table, {UsersRoles::AddedOn, UsersRoles::AddedById}))
      .expr_as(user_name_or_id(added_by_user, UsersRoles::Table, UsersRoles::AddedById), "added_by")
      .column(b::col(UsersRoles::Table, UsersRoles::Fixed))
      .from(b::table(UsersRoles::Table))
      .left_join(b::table(Users::Table),
                 b::col(UsersRoles::Table, UsersRoles::UserId).eq(b::col(Users::Table, Users::Id)))
      .left_join(b::table(Roles::Table),
                 b::col(UsersRoles::Table, UsersRoles::RoleId).eq(b::col(Roles::Table, Roles::Id)))
      .left_join(b::table_as(Users::Table, added_by_user),
                 b::col(UsersRoles::Table, UsersRoles::AddedById).eq(b::col(added_by_user, Users::Id)));
  return {{with_names, "users_roles__with_names"}};
}

std::vector<b::InsertStatement> Defs::seeds() const {
  struct Row {
    const char* id;
    const char* user;
    const char* role;
  };
  const Row rows[] = {
      {"0000000000000000000000000k", "admin", "sys_admin"},
      {"0000000000000000000000000o", "admin", "default"},
  };
  // Users and roles are found by name, whatever ids they were given.
  std::vector<b::InsertStatement> out;
  for (const auto& r : rows) {
    b::SelectStatement select;
    // Users and roles are read with no join condition, a cross product that the two name filters
    // narrow to the matching pairs. For example, admin and sys_admin give one row per matching
    // pair: the fixed id, both ids, the current time, the system user as AddedById and Fixed true.
    select
        .columns({b::val(r.id), b::col(Users::Table, Users::Id), b::col(Roles::Table, Roles::Id),
                  b::custom("CURRENT_TIMESTAMP"), b::val(kSystemUserId), b::val(true)})
        .from(b::table(Users::Table))
        .from(b::table(Roles::Table))
        .and_where(b::col(Users::Table, Users::Name).eq(b::val(r.user)))
        .and_where(b::col(Roles::Table, Roles::Name).eq(b::val(r.role)));
    // seed_select inserts the select's rows into the columns that column_members<UsersRoles>()
    // lists, in that order. The six select columns must therefore follow the table's column order.
    out.push_back(seed_select(UsersRoles::Table, column_members<UsersRoles>(), std::move(select)));
  }
  return out;
}

}  // namespace qv_schema::schema::current::users_roles
