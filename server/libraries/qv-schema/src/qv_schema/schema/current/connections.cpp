/*
 * Defines the connections table for the schema builder: a text id as primary key, the owning
 * project, a kind, and creation and modification timestamps each paired with the id of who made
 * them, every column NOT NULL.
 */
#include "qv_schema/schema/current/connections.h"

#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::connections {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;

// No foreign-key list is passed, unlike the other tables, so none of these id columns is tied to
// another table here.
std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {create_table(Connections::Table, {
                                               {Connections::Id, IdText, NotNull, {}, PrimaryKey},
                                               {Connections::ProjectId, IdText, NotNull},
                                               {Connections::Kind, Text, NotNull},
                                               {Connections::CreatedOn, Timestamptz, NotNull},
                                               {Connections::CreatedById, IdText, NotNull},
                                               {Connections::ModifiedOn, Timestamptz, NotNull},
                                               {Connections::ModifiedById, IdText, NotNull},
                                           })};
}

}  // namespace qv_schema::schema::current::connections
