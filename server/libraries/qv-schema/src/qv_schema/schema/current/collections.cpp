/*
 * Defines the current collections table, its indexes and three stacked views. The resolved view
 * adds the displayed name, the effective storage path and a deleted flag. The active view keeps
 * only the undeleted rows of it, and the with-names view adds author, group and project names. A
 * row counts as deleted when name_when_deleted is set.
 */
#include "qv_schema/schema/current/collections.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::collections {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using C = Collections;
using connections::Connections;
using groups::Groups;
using projects::Projects;
using projects::ProjectsResolved;

// Group is required and references groups; connection is optional and references connections;
// project has no foreign key here.
std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {create_table(C::Table,
                       {
                           {C::Id, IdText, NotNull, {}, PrimaryKey},
                           {C::ProjectId, IdText, NotNull},
                           {C::Name, Text, NotNull},
                           {C::Description, Text, NotNull},
                           {C::CreatedOn, Timestamptz, NotNull},
                           {C::CreatedById, IdText, NotNull},
                           {C::ModifiedOn, Timestamptz, NotNull},
                           {C::ModifiedById, IdText, NotNull},
                           {C::NameWhenDeleted, Text, Null},  // set when the collection is deleted
                           {C::GroupId, IdText, NotNull},
                           {C::BasePath, Text, Null},  // own storage path; falls back to the project's
                           {C::CollectionType, Text, NotNull},
                           {C::ConnectionId, IdText, Null},
                       },
                       {
                           {C::GroupId, Groups::Table},
                           {C::ConnectionId, Connections::Table},
                       })};
}

// The unique index covers only rows whose name_when_deleted is null, so two live collections in a
// project cannot share a name while a deleted one may keep it. The first index is on the same
// coalesced expression the resolved view shows, so lookups by displayed name can use it.
std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  return create_indexes(C::Table, {
                                      {"collections___project_id__resolved_name___idx",
                                       {C::ProjectId, b::coalesce({b::col(C::NameWhenDeleted), b::col(C::Name)})}},
                                      {"collections___group_id__project_id___idx", {C::GroupId, C::ProjectId}},
                                      {"collections___project_id__name___live_uidx",
                                       {C::ProjectId, C::Name},
                                       kUnique,
                                       b::col(C::NameWhenDeleted).is_null()},
                                      {"collections___project_id__id___idx", {C::ProjectId, C::Id}},
                                  });
}

// For a deleted row the name column shows name_when_deleted. effective_base_path falls back to the
// project's path when the collection has none. The left join keeps collections whose project row
// is missing, and for those the fallback is null.
std::vector<sql::view::ViewDef> Defs::create_views() const {
  b::SelectStatement resolved;
  resolved.columns(columns_of(C::Table, {C::Id, C::ProjectId}))
      .expr_as(b::coalesce({b::col(C::Table, C::NameWhenDeleted), b::col(C::Table, C::Name)}), C::Name)
      .columns(columns_of(C::Table, {C::Description, C::CreatedOn, C::CreatedById, C::ModifiedOn, C::ModifiedById,
                                     C::NameWhenDeleted, C::GroupId, C::BasePath, C::CollectionType, C::ConnectionId}))
      .expr_as(b::coalesce({b::col(C::Table, C::BasePath), b::col(Projects::Table, Projects::BasePath)}),
               "effective_base_path")
      .expr_as(b::col(C::Table, C::NameWhenDeleted).is_not_null(), "deleted")
      .from(b::table(C::Table))
      .left_join(b::table(Projects::Table), b::col(C::Table, C::ProjectId).eq(b::col(Projects::Table, Projects::Id)));

  // Reads the resolved view, so it must be created after it, and the order of the returned list
  // provides that. Its name equals the stored name, since the filter leaves only rows where
  // name_when_deleted is null.
  b::SelectStatement active;
  active
      .columns(columns_of(
          CollectionsResolved::Table,
          {C::Id, C::ProjectId, C::Name, C::Description, C::CreatedOn, C::CreatedById, C::ModifiedOn, C::ModifiedById,
           C::GroupId, C::BasePath, C::CollectionType, C::ConnectionId, "effective_base_path"}))
      .from(b::table(CollectionsResolved::Table))
      .and_where(b::col(CollectionsResolved::Table, C::NameWhenDeleted).is_null());

  // Alias for the groups table in the join below.
  const char* groups_for_collection = "groups_for_collection";
  b::SelectStatement with_names;
  with_names.column(b::asterisk(CollectionsActive::Table))
      .expr_as(created_by(CollectionsActive::Table), "created_by")
      .expr_as(modified_by(CollectionsActive::Table), "modified_by")
      .expr_as(b::col(groups_for_collection, Groups::Name), "group")
      .expr_as(b::col(ProjectsResolved::Table, Projects::Name), "project")
      .from(b::table(CollectionsActive::Table));
  author_joins(with_names, CollectionsActive::Table);
  // The left join keeps collections whose group is missing, with group null; the inner join drops
  // any collection that has no row in the resolved projects view.
  with_names
      .left_join(b::table_as(Groups::Table, groups_for_collection),
                 b::col(CollectionsActive::Table, C::GroupId).eq(b::col(groups_for_collection, Groups::Id)))
      .inner_join(b::table(ProjectsResolved::Table),
                  b::col(CollectionsActive::Table, C::ProjectId).eq(b::col(ProjectsResolved::Table, Projects::Id)));

  return {{resolved, CollectionsResolved::Table},
          {active, CollectionsActive::Table},
          {with_names, "collections__with_names"}};
}

}  // namespace qv_schema::schema::current::collections
