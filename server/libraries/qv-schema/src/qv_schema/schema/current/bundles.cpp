/*
 * Defines the current bundles table: each bundle belongs to a project and a collection and records
 * a hash, a base path, a status and its creator.
 */
#include "qv_schema/schema/current/bundles.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::bundles {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using collections::Collections;

// Every column is required; only collection_id carries a foreign key, to collections, while
// project_id and created_by_id carry none. Ids use IdText and other text uses Text.
std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {create_table(Bundles::Table,
                       {
                           {Bundles::Id, IdText, NotNull, {}, PrimaryKey},
                           {Bundles::ProjectId, IdText, NotNull},
                           {Bundles::CollectionId, IdText, NotNull},
                           {Bundles::Hash, Text, NotNull},
                           {Bundles::BasePath, Text, NotNull},
                           {Bundles::Status, Text, NotNull},
                           {Bundles::CreatedOn, Timestamptz, NotNull},
                           {Bundles::CreatedById, IdText, NotNull},
                       },
                       {
                           {Bundles::CollectionId, Collections::Table},
                       })};
}

}  // namespace qv_schema::schema::current::bundles
