/*
 * Defines the version-4 connections table, whose rows are keyed by project and id together.
 */
#include "qv_schema/schema/archive/v4/connections.h"

#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::connections {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // A connection is identified within its project.
  auto statement = create_table(Connections::Table, {
                                                        {Connections::Id, Text, NotNull},
                                                        {Connections::ProjectId, Text, NotNull},
                                                        {Connections::Kind, Text, NotNull},
                                                        {Connections::CreatedOn, Timestamptz, NotNull},
                                                        {Connections::CreatedById, Text, NotNull},
                                                        {Connections::ModifiedOn, Timestamptz, NotNull},
                                                        {Connections::ModifiedById, Text, NotNull},
                                                    });
  // A composite key in the order (project_id, id), so the same id can appear in different
  // projects.
  statement.primary_key({Connections::ProjectId, Connections::Id});
  return {statement};
}

}  // namespace qv_schema::schema::archive::v4::connections
