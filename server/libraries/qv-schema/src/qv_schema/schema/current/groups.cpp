/*
 * Describes the groups table, two indexes and one view for the schema builder. Each group belongs
 * to a project and has a name, description, kind, a System flag and creation and modification
 * stamps; no foreign keys or triggers are declared here. The view lists the table's columns in
 * table order, with created_by and modified_by inserted after their id columns.
 */
#include "qv_schema/schema/current/groups.h"

#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::groups {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {create_table(Groups::Table, {
                                          {Groups::Id, IdText, NotNull, {}, PrimaryKey},
                                          {Groups::ProjectId, IdText, NotNull},
                                          {Groups::Name, Text, NotNull},
                                          {Groups::Description, Text, NotNull},
                                          {Groups::CreatedOn, Timestamptz, NotNull},
                                          {Groups::CreatedById, IdText, NotNull},
                                          {Groups::ModifiedOn, Timestamptz, NotNull},
                                          {Groups::ModifiedById, IdText, NotNull},
                                          {Groups::System, Boolean, NotNull},
                                          {Groups::Kind, Text, NotNull},
                                      })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The unique index makes a name unique within one project; the plain Name index serves lookups
  // by name alone, which may match groups of several projects.
  return create_indexes(Groups::Table, {
                                           {"groups___name___idx", {Groups::Name}},
                                           {"groups___project_id__name___uidx",
                                            {Groups::ProjectId, Groups::Name},
                                            kUnique,
                                            b::col(Groups::Name).is_not_null()},
                                       });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  b::SelectStatement with_names;
  with_names
      .columns(columns_of(Groups::Table, {Groups::Id, Groups::ProjectId, Groups::Name, Groups::Description,
                                          Groups::CreatedOn, Groups::CreatedById}))
      .expr_as(created_by(Groups::Table), "created_by")
      .columns(columns_of(Groups::Table, {Groups::ModifiedOn, Groups::ModifiedById}))
      .expr_as(modified_by(Groups::Table), "modified_by")
      .columns(columns_of(Groups::Table, {Groups::System, Groups::Kind}))
      .from(b::table(Groups::Table));
  // Called once from has set the base table, with the same table that the created_by and
  // modified_by expressions were built for.
  author_joins(with_names, Groups::Table);
  return {{with_names, "groups__with_names"}};
}

}  // namespace qv_schema::schema::current::groups
