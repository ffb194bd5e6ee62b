/*
 * Defines the archived version-4 roles table and its one index; both its views and its seed rows
 * come from the current roles schema.
 */
#include "qv_schema/schema/archive/v4/roles.h"

#include "qv_schema/schema/archive/v4/projects.h"
#include "qv_schema/schema/current/roles.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::roles {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Name is unique across all projects. ProjectId is nullable, so a role with no project passes
  // its foreign key to projects. Kind and Fixed have no default, so every insert must supply them.
  return {create_table(Roles::Table,
                       {
                           {Roles::Id, Text, NotNull, {}, PrimaryKey},
                           {Roles::Name, Text, NotNull, {}, Unique},
                           {Roles::Description, Text, NotNull},
                           {Roles::CreatedOn, Timestamptz, NotNull},
                           {Roles::CreatedById, Text, NotNull},
                           {Roles::ModifiedOn, Timestamptz, NotNull},
                           {Roles::ModifiedById, Text, NotNull},
                           {Roles::Kind, Text, NotNull},
                           {Roles::ProjectId, Text, Null},
                           {Roles::Fixed, Boolean, NotNull},
                       },
                       {
                           {Roles::ProjectId, projects::Projects::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // This single-column index is on ProjectId, the column of the table's only foreign key.
  return create_indexes(Roles::Table, {{"roles___project_id___idx", {Roles::ProjectId}}});
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const { return current::roles::Defs().create_views(); }
// Seeds are built by current::roles on each call, so editing that code changes what this archived
// entity returns.
std::vector<b::InsertStatement> Defs::seeds() const { return current::roles::Defs().seeds(); }

}  // namespace qv_schema::schema::archive::v4::roles
