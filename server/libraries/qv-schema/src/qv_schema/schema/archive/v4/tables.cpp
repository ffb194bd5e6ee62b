/*
 * Defines the archived version-4 tables table, in which each TableId can have many rows ordered by
 * DefinedOn and closed through ValidTo. Several indexes come as a full version and a current-only
 * version. Views are taken from the current schema. A database trigger named tables__scd2_close
 * receives TableId as its key and DefinedOn as its start.
 */
#include "qv_schema/schema/archive/v4/tables.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/current/tables.h"
#include "qv_schema/schema/sql/scd2.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::tables {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using T = Tables;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // FunctionId and FunctionParamPos are nullable, while FunctionVersionId is required and
  // references functions. TableType defaults to the literal given, so inserts may omit it. Only
  // CollectionId and FunctionVersionId have foreign keys.
  return {create_table(T::Table,
                       {
                           {T::Id, Text, NotNull, {}, PrimaryKey},
                           {T::ProjectId, Text, NotNull},
                           {T::CollectionId, Text, NotNull},
                           {T::TableId, Text, NotNull},
                           {T::Name, Text, NotNull},
                           {T::FunctionId, Text, Null},
                           {T::FunctionVersionId, Text, NotNull},
                           {T::FunctionParamPos, Integer, Null},
                           {T::Private, Boolean, NotNull},
                           {T::Partitioned, Boolean, Null},
                           {T::DefinedOn, Timestamptz, NotNull},
                           {T::DefinedById, Text, NotNull},
                           {T::Status, Text, NotNull},
                           {T::TableType, Text, NotNull, "R"},
                           {T::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {T::CollectionId, collections::Collections::Table},
                           {T::FunctionVersionId, functions::Functions::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // Current names are not unique yet.
  auto current = schema::sql::scd2::open_interval(T::ValidTo);
  // Only tables___table_id___current_uidx is unique, allowing one open row per TableId. The index
  // on (TableId, DefinedOn, Id) has the same key and start columns that are passed to scd2_close.
  return create_indexes(T::Table,
                        {
                            {"tables___collection_id__name___current_idx", {T::CollectionId, T::Name}, kPlain, current},
                            {"tables___project_id__status___current_idx", {T::ProjectId, T::Status}, kPlain, current},
                            {"tables___project_id__id___idx", {T::ProjectId, T::Id}},
                            {"tables___collection_id__name___idx", {T::CollectionId, T::Name}},
                            {"tables___function_version_id___idx", {T::FunctionVersionId}},
                            {"tables___function_id__status___idx", {T::FunctionId, T::Status}},
                            {"tables___table_id__defined_on__id___idx", {T::TableId, T::DefinedOn, T::Id}},
                            {"tables___table_id___current_uidx", {T::TableId}, kUnique, current},
                            {"tables___function_id___current_idx", {T::FunctionId}, kPlain, current},
                        });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const { return current::tables::Defs().create_views(); }

// For example, the trigger is named "tables__scd2_close" and receives TableId as its key and
// DefinedOn as its start, followed by ValidTo and Id.
std::vector<Derived> Defs::create_db_triggers() const { return {scd2_close(T::TableId, T::DefinedOn).derived()}; }

}  // namespace qv_schema::schema::archive::v4::tables
