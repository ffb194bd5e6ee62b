/*
 * Defines roles, each either tied to a project or system-wide, together with their indexes, a view
 * with author names, and three seeded fixed roles. The seeds are inserted against
 * column_members<Roles>(), so their values must follow the enum's column order.
 */
#include "qv_schema/schema/current/roles.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::roles {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using projects::Projects;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {create_table(Roles::Table,
                       {
                           {Roles::Id, IdText, NotNull, {}, PrimaryKey},
                           {Roles::Name, Text, NotNull},
                           {Roles::Description, Text, NotNull},
                           {Roles::CreatedOn, Timestamptz, NotNull},
                           {Roles::CreatedById, IdText, NotNull},
                           {Roles::ModifiedOn, Timestamptz, NotNull},
                           {Roles::ModifiedById, IdText, NotNull},
                           {Roles::Kind, Text, NotNull},
                           {Roles::ProjectId, IdText, Null},  // NULL for system-wide roles
                           {Roles::Fixed, Boolean, NotNull},  // seeded, not editable
                       },
                       {
                           {Roles::ProjectId, Projects::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The unique index is on name alone, so a role name can appear only once across all projects and
  // system-wide roles.
  return create_indexes(Roles::Table,
                        {
                            {"roles___project_id___idx", {Roles::ProjectId}},
                            {"roles___name___uidx", {Roles::Name}, kUnique, b::col(Roles::Name).is_not_null()},
                        });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  b::SelectStatement with_names;
  with_names
      .columns(
          columns_of(Roles::Table, {Roles::Id, Roles::Name, Roles::Description, Roles::CreatedOn, Roles::CreatedById}))
      .expr_as(created_by(Roles::Table), "created_by")
      .columns(columns_of(Roles::Table, {Roles::ModifiedOn, Roles::ModifiedById}))
      .expr_as(modified_by(Roles::Table), "modified_by")
      .columns(columns_of(Roles::Table, {Roles::Kind, Roles::ProjectId, Roles::Fixed}))
      .from(b::table(Roles::Table));
  // The author joins let created_by and modified_by resolve to user names, or to the bracketed id
  // when no user matches.
  author_joins(with_names, Roles::Table);
  return {{with_names, "roles__with_names"}};
}

// Each row supplies values in column order: id, name, description, created_on, created_by_id,
// modified_on, modified_by_id, kind, project_id and fixed. That is ten values for the ten declared
// columns, and seed_values stops the process if the row does not fit.
std::vector<b::InsertStatement> Defs::seeds() const {
  struct Row {
    const char* id;
    const char* name;  // also the kind
    const char* description;
  };
  const Row rows[] = {
      {"00000000000000000000000008", "sys_admin", "System Administrator Role"},
      {"0000000000000000000000000g", "default", "Default Role"},
      {"0000000000000000000000020o", "project_creator", "Project Creator Role"},
  };
  // CURRENT_TIMESTAMP is evaluated by the database at insert time, so created_on and modified_on
  // both receive the seeding time.
  auto now = b::custom("CURRENT_TIMESTAMP");
  std::vector<b::InsertStatement> out;
  for (const auto& r : rows) {
    // Each seeded role gets the system user as author, its name reused as kind, a NULL project_id
    // so it is system-wide, and fixed set to true.
    out.push_back(seed_values(Roles::Table, column_members<Roles>(),
                              {b::val(r.id), b::val(r.name), b::val(r.description), now, b::val(kSystemUserId), now,
                               b::val(kSystemUserId), b::val(r.name), b::null_value(), b::val(true)}));
  }
  return out;
}

}  // namespace qv_schema::schema::current::roles
