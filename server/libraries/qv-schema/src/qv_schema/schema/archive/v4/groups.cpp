/*
 * Builds the version 4 groups table, keyed by the pair (ProjectId, Id) instead of by Id alone,
 * together with three indexes on it.
 */
#include "qv_schema/schema/archive/v4/groups.h"

#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::groups {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // A group is identified within its project.
  auto statement = create_table(Groups::Table, {
                                                   {Groups::Id, Text, NotNull},
                                                   {Groups::ProjectId, Text, NotNull},
                                                   {Groups::Name, Text, NotNull},
                                                   {Groups::Description, Text, NotNull},
                                                   {Groups::CreatedOn, Timestamptz, NotNull},
                                                   {Groups::CreatedById, Text, NotNull},
                                                   {Groups::ModifiedOn, Timestamptz, NotNull},
                                                   {Groups::ModifiedById, Text, NotNull},
                                                   {Groups::System, Boolean, NotNull},
                                               });
  // The key is attached after create_table because no column in the list carries PrimaryKey.
  // Tables that reference groups use project_reference so that their keys match this pair.
  statement.primary_key({Groups::ProjectId, Groups::Id});
  return {statement};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // Only the (ProjectId, Name) index is unique, so a name may repeat across projects but not
  // within one; the plain Id index serves lookups that lack a project.
  return create_indexes(Groups::Table,
                        {
                            {"groups___name___idx", {Groups::Name}},
                            {"groups___id___idx", {Groups::Id}},
                            {"groups___project_id__name___idx", {Groups::ProjectId, Groups::Name}, kUnique},
                        });
}

}  // namespace qv_schema::schema::archive::v4::groups
