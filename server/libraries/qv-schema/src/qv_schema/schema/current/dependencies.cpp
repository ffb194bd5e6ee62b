/*
 * Describes the dependencies table, its indexes, a name-resolving view and one trigger for the
 * schema builder. Each row is one version of a dependency: DependencyId is the logical key, and
 * ValidFrom and ValidTo bound each row's interval. The indexes split on the current_version
 * condition, so lookups on current rows and lookups over full history use different indexes. The
 * scd2_close trigger is built on that same DependencyId key. The view adds collection names to
 * each row by joining the collections_resolved view twice.
 */
#include "qv_schema/schema/current/dependencies.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::dependencies {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using D = Dependencies;
using collections::Collections;
using collections::CollectionsResolved;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Only CollectionId carries a foreign key, to the collections table; TableCollectionId,
  // TableFunctionId, TableId and FunctionId are stored without one, so the database does not check
  // them.
  return {create_table(D::Table,
                       {
                           {D::Id, IdText, NotNull, {}, PrimaryKey},
                           {D::ProjectId, IdText, NotNull},
                           {D::CollectionId, IdText, NotNull},
                           {D::DependencyId, IdText, NotNull},  // logical key
                           {D::FunctionId, IdText, NotNull},
                           {D::TableCollectionId, IdText, NotNull},
                           {D::TableFunctionId, IdText, NotNull},
                           {D::TableId, IdText, NotNull},
                           {D::TableVersions, Text, NotNull},
                           {D::DepPos, Integer, NotNull},
                           {D::ValidFrom, Timestamptz, NotNull},
                           {D::DefinedById, IdText, NotNull},
                           {D::System, Boolean, NotNull},
                           {D::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {D::CollectionId, Collections::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // One condition object is shared by the four current indexes, so all of them cover the same set
  // of rows. The unique one allows at most one such row per DependencyId, while older rows of a
  // key are reached through the (DependencyId, ValidFrom, Id) index.
  auto current = current_version<D>();
  return create_indexes(
      D::Table, {
                    {"dependencies___project_id___current_idx", {D::ProjectId}, kPlain, current},
                    {"dependencies___project_id__id___idx", {D::ProjectId, D::Id}},
                    {"dependencies___table_id___current_idx", {D::TableId}, kPlain, current},
                    {"dependencies___table_id___idx", {D::TableId}},
                    {"dependencies___dependency_id__valid_from__id___idx", {D::DependencyId, D::ValidFrom, D::Id}},
                    {"dependencies___function_id___idx", {D::FunctionId}},
                    {"dependencies___dependency_id___current_uidx", {D::DependencyId}, kUnique, current},
                    {"dependencies___function_id___current_idx", {D::FunctionId}, kPlain, current},
                });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  // Alias for the second join to collections_resolved; without it the two joins would share one
  // table name, and the name for TableCollectionId could not be told apart from the one for
  // CollectionId.
  const char* table_collection = "table_collection";
  b::SelectStatement with_names;
  with_names.column(b::asterisk(D::Table))
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(table_collection, Collections::Name), "table_collection")
      .from(b::table(D::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(D::Table, D::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table(Users::Table), b::col(D::Table, D::DefinedById).eq(b::col(Users::Table, Users::Id)))
      .left_join(b::table_as(CollectionsResolved::Table, table_collection),
                 b::col(D::Table, D::TableCollectionId).eq(b::col(table_collection, Collections::Id)));
  return {{with_names, "dependencies__with_names"}};
}

// The closing trigger uses DependencyId, the same column as the unique current index.
std::vector<Derived> Defs::create_db_triggers() const { return {scd2_close(D::DependencyId).derived()}; }

}  // namespace qv_schema::schema::current::dependencies
