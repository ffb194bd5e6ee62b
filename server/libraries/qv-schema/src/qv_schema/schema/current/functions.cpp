/*
 * Describes the functions table, its indexes, a view and one trigger for the schema builder. Each
 * row is one version of a function: FunctionId is shared by all versions of it, and ValidFrom and
 * ValidTo bound each version's interval. The unique indexes hold only among rows under the
 * current_version condition. The view adds collection, group and author names, and the closing
 * trigger is keyed on FunctionId.
 */
#include "qv_schema/schema/current/functions.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::functions {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using F = Functions;
using collections::Collections;
using collections::CollectionsResolved;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Enabled is the only column with neither NotNull nor Null stated, and it defaults to true.
  // BasePath, Connector, Connection and ParentFunctionId are nullable, and only CollectionId
  // carries a foreign key.
  return {create_table(F::Table,
                       {
                           {F::Id, BigInt, NotNull, {}, PrimaryKey},  // the function version id
                           {F::ProjectId, IdText, NotNull},
                           {F::CollectionId, IdText, NotNull},
                           {F::Name, Text, NotNull},
                           {F::Description, Text, NotNull},
                           {F::Decorator, Text, NotNull},
                           {F::RuntimeValues, Text, NotNull},
                           {F::FunctionId, IdText, NotNull},  // logical key
                           {F::BasePath, Text, Null},
                           {F::StageId, IdText, NotNull},
                           {F::StageBasePath, Text, NotNull},
                           {F::StorageVersion, Text, NotNull},
                           {F::BundleId, IdText, NotNull},  // no foreign key
                           {F::Snippet, Text, NotNull},
                           {F::ValidFrom, Timestamptz, NotNull},
                           {F::DefinedById, IdText, NotNull},
                           {F::Status, Text, NotNull},
                           {F::Connector, Text, Null},
                           {F::Connection, Text, Null},
                           {F::Enabled, Boolean, Unstated, true},
                           {F::ValidTo, Timestamptz, NotNull},
                           {F::FunctionType, Text, NotNull},
                           {F::ParentFunctionId, IdText, Null},
                       },
                       {
                           {F::CollectionId, Collections::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // Both unique indexes carry the current condition, so a collection may hold many rows with one
  // name and a FunctionId many rows in all, but at most one current row for each. The plain
  // (CollectionId, Name) index covers history too, and the ParentFunctionId index narrows the
  // condition to rows that have a parent set.
  auto current = current_version<F>();
  return create_indexes(
      F::Table, {
                    {"functions___collection_id__name___idx", {F::CollectionId, F::Name}},
                    {"functions___collection_id__name___current_uidx", {F::CollectionId, F::Name}, kUnique, current},
                    {"functions___project_id__status___current_idx", {F::ProjectId, F::Status}, kPlain, current},
                    {"functions___project_id__id___idx", {F::ProjectId, F::Id}},
                    {"functions___function_id__valid_from__id___idx", {F::FunctionId, F::ValidFrom, F::Id}},
                    {"functions___parent_function_id___current_idx",
                     {F::ParentFunctionId},
                     kPlain,
                     b::col(F::ParentFunctionId).is_not_null().and_(current)},
                    {"functions___function_id___current_uidx", {F::FunctionId}, kUnique, current},
                });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  b::SelectStatement with_names;
  // collection_deleted and the group id come from the collections_resolved row, the group id
  // aliased with the Collections::GroupId identifier. Both joins are left joins, so a version
  // whose collection or author row is missing still appears with those columns NULL.
  with_names.column(b::asterisk(F::Table))
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(CollectionsResolved::Table, Collections::GroupId), Collections::GroupId)
      .expr_as(user_name_or_id(Users::Table, F::Table, F::DefinedById), "defined_by")
      .from(b::table(F::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(F::Table, F::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table(Users::Table), b::col(F::Table, F::DefinedById).eq(b::col(Users::Table, Users::Id)));
  return {{with_names, "functions__with_names"}};
}

// The trigger key matches the unique current index on FunctionId.
std::vector<Derived> Defs::create_db_triggers() const { return {scd2_close(F::FunctionId).derived()}; }

}  // namespace qv_schema::schema::current::functions
