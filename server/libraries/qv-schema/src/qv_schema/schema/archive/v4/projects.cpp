/*
 * Defines the archived version-4 projects table and its one expression index, and takes its views
 * from the current projects schema.
 */
#include "qv_schema/schema/archive/v4/projects.h"

#include "qv_schema/schema/current/projects.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::projects {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Name is unique over all rows, and NameWhenDeleted is the only nullable column. No foreign keys
  // are passed, so CreatedById and ModifiedById are not constrained by this statement.
  return {create_table(Projects::Table, {
                                            {Projects::Id, Text, NotNull, {}, PrimaryKey},
                                            {Projects::Name, Text, NotNull, {}, Unique},
                                            {Projects::Description, Text, NotNull},
                                            {Projects::BasePath, Text, NotNull},
                                            {Projects::CreatedOn, Timestamptz, NotNull},
                                            {Projects::CreatedById, Text, NotNull},
                                            {Projects::ModifiedOn, Timestamptz, NotNull},
                                            {Projects::ModifiedById, Text, NotNull},
                                            {Projects::NameWhenDeleted, Text, Null},
                                        })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The index is on the expression coalesce(NameWhenDeleted, Name). For example, a row with Name
  // "alpha" and a null NameWhenDeleted is indexed as "alpha". A row with NameWhenDeleted
  // "alpha-old" is indexed as "alpha-old" whatever its Name.
  return create_indexes(Projects::Table,
                        {
                            {"projects___resolved_name___idx",
                             {b::coalesce({b::col(Projects::NameWhenDeleted), b::col(Projects::Name)})}},
                        });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const { return current::projects::Defs().create_views(); }

}  // namespace qv_schema::schema::archive::v4::projects
