/*
 * Defines the projects table, which keeps deleted projects as rows marked by a non-NULL
 * name_when_deleted, along with its indexes and three views. The resolved view shows every project
 * under its resolved name with a deleted flag. The active view narrows that to live projects. The
 * names view adds author names to active projects through the shared author joins. Each view reads
 * the one before it.
 */
#include "qv_schema/schema/current/projects.h"

#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::projects {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {create_table(Projects::Table, {
                                            {Projects::Id, IdText, NotNull, {}, PrimaryKey},
                                            {Projects::Name, Text, NotNull},
                                            {Projects::Description, Text, NotNull},
                                            {Projects::BasePath, Text, NotNull},
                                            {Projects::CreatedOn, Timestamptz, NotNull},
                                            {Projects::CreatedById, IdText, NotNull},
                                            {Projects::ModifiedOn, Timestamptz, NotNull},
                                            {Projects::ModifiedById, IdText, NotNull},
                                            {Projects::NameWhenDeleted, Text, Null},  // set when the project is deleted
                                        })};
}

// Once name_when_deleted is set, the row drops out of the partial unique index, so a new project
// can reuse the name. The second index is built on the same COALESCE expression that the resolved
// view outputs as name.
std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // Names are unique among live projects only.
  return create_indexes(
      Projects::Table,
      {
          {"projects___name___live_uidx", {Projects::Name}, kUnique, b::col(Projects::NameWhenDeleted).is_null()},
          {"projects___resolved_name___idx",
           {b::coalesce({b::col(Projects::NameWhenDeleted), b::col(Projects::Name)})}},
      });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  // A deleted project is seen under the name it had when it was deleted.
  b::SelectStatement resolved;
  // Example: a row with name "a" and name_when_deleted "b" shows as "b" with deleted true. A row
  // with NULL name_when_deleted shows as "a" with deleted false.
  resolved.column(b::col(Projects::Table, Projects::Id))
      .expr_as(
          b::coalesce({b::col(Projects::Table, Projects::NameWhenDeleted), b::col(Projects::Table, Projects::Name)}),
          Projects::Name)
      .columns(columns_of(Projects::Table,
                          {Projects::Description, Projects::BasePath, Projects::CreatedOn, Projects::CreatedById,
                           Projects::ModifiedOn, Projects::ModifiedById, Projects::NameWhenDeleted}))
      .expr_as(b::col(Projects::Table, Projects::NameWhenDeleted).is_not_null(), "deleted")
      .from(b::table(Projects::Table));

  // This reads the resolved view, where name is already coalesced. For the live rows kept here,
  // name_when_deleted is NULL, so name equals the stored name.
  b::SelectStatement active;
  active
      .columns(columns_of(ProjectsResolved::Table,
                          {Projects::Id, Projects::Name, Projects::Description, Projects::BasePath, Projects::CreatedOn,
                           Projects::CreatedById, Projects::ModifiedOn, Projects::ModifiedById}))
      .from(b::table(ProjectsResolved::Table))
      .and_where(b::col(ProjectsResolved::Table, Projects::NameWhenDeleted).is_null());

  b::SelectStatement with_names;
  with_names
      .columns(columns_of(ProjectsActive::Table, {Projects::Id, Projects::Name, Projects::Description,
                                                  Projects::BasePath, Projects::CreatedOn, Projects::CreatedById}))
      .expr_as(created_by(ProjectsActive::Table), "created_by")
      .columns(columns_of(ProjectsActive::Table, {Projects::ModifiedOn, Projects::ModifiedById}))
      .expr_as(modified_by(ProjectsActive::Table), "modified_by")
      .from(b::table(ProjectsActive::Table));
  // Adds the created_by_user and modified_by_user joins that the created_by and modified_by
  // expressions above refer to. Without it, those expressions name aliases that do not exist.
  author_joins(with_names, ProjectsActive::Table);

  // Returned in dependency order: resolved, then active, then names.
  return {{resolved, ProjectsResolved::Table}, {active, ProjectsActive::Table}, {with_names, "projects__with_names"}};
}

}  // namespace qv_schema::schema::current::projects
