/*
 * Defines the version-4 bundles table: text columns plus a creation timestamp, all NOT NULL, with
 * id as the primary key and collection_id pointing at collections.
 */
#include "qv_schema/schema/archive/v4/bundles.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::bundles {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Only the id entry fills the fifth field, with PrimaryKey, and its fourth field is left empty.
  // The trailing list pairs collection_id with the collections table.
  return {create_table(Bundles::Table,
                       {
                           {Bundles::Id, Text, NotNull, {}, PrimaryKey},
                           {Bundles::ProjectId, Text, NotNull},
                           {Bundles::CollectionId, Text, NotNull},
                           {Bundles::Hash, Text, NotNull},
                           {Bundles::BasePath, Text, NotNull},
                           {Bundles::Status, Text, NotNull},
                           {Bundles::CreatedOn, Timestamptz, NotNull},
                           {Bundles::CreatedById, Text, NotNull},
                       },
                       {
                           {Bundles::CollectionId, collections::Collections::Table},
                       })};
}

}  // namespace qv_schema::schema::archive::v4::bundles
