/*
 * Defines the versioned table definitions, their indexes, a names view and the version-closing
 * trigger. Each change to a table adds a row with the same table_id, and valid_from and valid_to
 * bound each version. The current_version predicate picks the open version, and the partial unique
 * indexes and the trigger both rely on that predicate and on the table_id key.
 */
#include "qv_schema/schema/current/tables.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::tables {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using T = Tables;
using collections::Collections;
using collections::CollectionsResolved;
using functions::Functions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // table_type defaults to "R" when an insert leaves it out. function_id, function_param_pos,
  // partitioned and parent_table_id may be NULL.
  return {create_table(T::Table,
                       {
                           {T::Id, IdText, NotNull, {}, PrimaryKey},
                           {T::ProjectId, IdText, NotNull},
                           {T::CollectionId, IdText, NotNull},
                           {T::TableId, IdText, NotNull},  // logical key
                           {T::Name, Text, NotNull},
                           {T::FunctionId, IdText, Null},
                           {T::FunctionVersionId, BigInt, NotNull},
                           {T::FunctionParamPos, Integer, Null},
                           {T::Private, Boolean, NotNull},
                           {T::Partitioned, Boolean, Null},
                           {T::ValidFrom, Timestamptz, NotNull},
                           {T::DefinedById, IdText, NotNull},
                           {T::Status, Text, NotNull},
                           {T::TableType, Text, NotNull, "R"},
                           {T::ValidTo, Timestamptz, NotNull},
                           {T::ParentTableId, IdText, Null},
                       },
                       {
                           {T::CollectionId, Collections::Table},
                           {T::FunctionVersionId, Functions::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // Built once so that every partial index uses the same current-version predicate.
  auto current = current_version<T>();
  // Among current rows, each name appears once per collection and each table_id appears once.
  // Older versions may repeat both; the plain (collection_id, name) and (table_id, valid_from, id)
  // indexes cover lookups across all versions.
  return create_indexes(
      T::Table, {
                    {"tables___collection_id__name___current_uidx", {T::CollectionId, T::Name}, kUnique, current},
                    {"tables___project_id__status___current_idx", {T::ProjectId, T::Status}, kPlain, current},
                    {"tables___project_id__id___idx", {T::ProjectId, T::Id}},
                    {"tables___collection_id__name___idx", {T::CollectionId, T::Name}},
                    {"tables___function_version_id___idx", {T::FunctionVersionId}},
                    {"tables___function_id__status___idx", {T::FunctionId, T::Status}},
                    {"tables___table_id__valid_from__id___idx", {T::TableId, T::ValidFrom, T::Id}},
                    {"tables___table_id___current_uidx", {T::TableId}, kUnique, current},
                    {"tables___function_id___current_idx", {T::FunctionId}, kPlain, current},
                });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  b::SelectStatement with_names;
  with_names.column(b::asterisk(T::Table))
      .expr_as(b::col(T::Table, T::FunctionParamPos).lt(b::val(0)), "system")
      .expr_as(user_name_or_id(Users::Table, T::Table, T::DefinedById), "defined_by")
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(Functions::Table, Functions::Name), "function")
      .from(b::table(T::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(T::Table, T::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table(Functions::Table),
                 b::col(T::Table, T::FunctionVersionId).eq(b::col(Functions::Table, Functions::Id)))
      .left_join(b::table(Users::Table), b::col(T::Table, T::DefinedById).eq(b::col(Users::Table, Users::Id)));
  return {{with_names, "tables__with_names"}};
}

// This uses the plain close keyed on table_id, with no pending wrapper around it as physical table
// data versions have.
std::vector<Derived> Defs::create_db_triggers() const { return {scd2_close(T::TableId).derived()}; }

}  // namespace qv_schema::schema::current::tables
