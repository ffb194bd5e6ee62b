/*
 * Defines the version-4 collections table and its indexes, and takes its views unchanged from
 * today's collections entity. The table has a single-column primary key on id and two table-level
 * foreign keys, to groups and to connections, both built by project_reference.
 */
#include "qv_schema/schema/archive/v4/collections.h"

#include "qv_schema/schema/archive/v4/connections.h"
#include "qv_schema/schema/archive/v4/groups.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/current/collections.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::collections {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using C = Collections;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  auto statement = create_table(C::Table, {
                                              {C::Id, Text, NotNull, {}, PrimaryKey},
                                              {C::ProjectId, Text, NotNull},
                                              {C::Name, Text, NotNull},
                                              {C::Description, Text, NotNull},
                                              {C::CreatedOn, Timestamptz, NotNull},
                                              {C::CreatedById, Text, NotNull},
                                              {C::ModifiedOn, Timestamptz, NotNull},
                                              {C::ModifiedById, Text, NotNull},
                                              {C::NameWhenDeleted, Text, Null},
                                              {C::GroupId, Text, NotNull},
                                              {C::BasePath, Text, Null},
                                              {C::CollectionType, Text, NotNull},
                                              {C::ConnectionId, Text, Null},
                                          });
  // The second reference is on the nullable connection_id. In this archive, connections is keyed
  // on (project_id, id) rather than on id alone.
  statement.foreign_key(project_reference(C::GroupId, groups::Groups::Table))
      .foreign_key(project_reference(C::ConnectionId, connections::Connections::Table));
  return {statement};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  return create_indexes(C::Table, {
                                      {"collections___project_id__resolved_name___idx",
                                       {C::ProjectId, b::coalesce({b::col(C::NameWhenDeleted), b::col(C::Name)})}},
                                      {"collections___project_id__group_id___idx", {C::ProjectId, C::GroupId}},
                                      {"collections___project_id__name___idx", {C::ProjectId, C::Name}, kUnique},
                                      {"collections___project_id__id___idx", {C::ProjectId, C::Id}},
                                  });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  // A fresh current-catalogue Defs builds the views, so these views follow today's definitions.
  return current::collections::Defs().create_views();
}

}  // namespace qv_schema::schema::archive::v4::collections
