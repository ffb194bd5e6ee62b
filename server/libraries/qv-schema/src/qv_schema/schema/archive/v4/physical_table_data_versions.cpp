/*
 * Builds the archived version-4 schema of physical_table_data_versions. It defines one table of 24
 * columns with six single-column foreign keys, four indexes, views taken from the current schema,
 * and one version-closing database trigger. Each row links a table to a physical function run and
 * to a logical table data version. ValidTo and the trigger keep versions per
 * LogicalTableDataVersionId. The four Defs methods do not depend on one another, and each builds a
 * new list on every call.
 */
#include "qv_schema/schema/archive/v4/physical_table_data_versions.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/function_patches.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/logical_table_data_versions.h"
#include "qv_schema/schema/archive/v4/physical_function_runs.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/current/physical_table_data_versions.h"
#include "qv_schema/schema/sql/scd2.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::physical_table_data_versions {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using Pt = PhysicalTableDataVersions;

// Of the six referencing columns, FunctionVersionPatchId is the only nullable one, so under SQL
// foreign-key rules a row with a null patch is not checked against function_patches. TransactionId
// is required but has no foreign key.
std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {
      create_table(Pt::Table,
                   {
                       {Pt::Id, Text, NotNull, {}, PrimaryKey},
                       {Pt::ProjectId, Text, NotNull},
                       {Pt::CollectionId, Text, NotNull},
                       {Pt::TableId, Text, NotNull},
                       {Pt::Name, Text, NotNull},
                       {Pt::TableVersionId, Text, NotNull},
                       {Pt::FunctionVersionId, Text, NotNull},
                       {Pt::FunctionVersionPatchId, Text, Null},
                       {Pt::HasData, Boolean, Null},
                       {Pt::SchemaChanged, Boolean, Null},
                       {Pt::ColumnCount, BigInt, Null},
                       {Pt::RowCount, BigInt, Null},
                       {Pt::DataBytes, BigInt, Null},
                       {Pt::SchemaHash, Text, Null},
                       {Pt::ColumnarLineage, Text, Null},
                       {Pt::ExecutionId, Text, NotNull},
                       {Pt::TransactionId, Text, NotNull},
                       {Pt::PhysicalFunctionRunId, Text, NotNull},
                       {Pt::FunctionParamPos, Integer, NotNull},
                       {Pt::WithDataTableDataVersionId, Text, Null},
                       {Pt::TriggeredOn, Timestamptz, NotNull},
                       {Pt::BasePath, Text, NotNull},
                       {Pt::LogicalTableDataVersionId, Text, NotNull},
                       {Pt::ValidTo, Timestamptz, NotNull},
                   },
                   {
                       {Pt::LogicalTableDataVersionId, logical_table_data_versions::LogicalTableDataVersions::Table},
                       {Pt::CollectionId, collections::Collections::Table},
                       {Pt::FunctionVersionId, functions::Functions::Table},
                       {Pt::FunctionVersionPatchId, function_patches::FunctionPatches::Table},
                       {Pt::ExecutionId, executions::Executions::Table},
                       {Pt::PhysicalFunctionRunId, physical_function_runs::PhysicalFunctionRuns::Table},
                   })};
}

// The first unique index allows one row per TableId within a physical function run. The second is
// limited by the scd2 open-interval condition on ValidTo, so it allows at most one open row per
// LogicalTableDataVersionId, while closed rows may repeat it. The last index leads with the same
// key and start columns that are passed to scd2_close.
std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  return create_indexes(
      Pt::Table,
      {
          {"ptdv___physical_function_run_id__table_id___uidx", {Pt::PhysicalFunctionRunId, Pt::TableId}, kUnique},
          {"ptdv___logical_table_data_version_id___current_uidx",
           {Pt::LogicalTableDataVersionId},
           kUnique,
           schema::sql::scd2::open_interval(Pt::ValidTo)},
          {"ptdv___project_id__id___idx", {Pt::ProjectId, Pt::Id}},
          {"ptdv___logical_table_data_version_id__triggered_on__id___idx",
           {Pt::LogicalTableDataVersionId, Pt::TriggeredOn, Pt::Id}},
      });
}

// Delegates to the current schema's Defs, so the archived views follow whatever that code produces
// when called; they are not a fixed copy.
std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  return current::physical_table_data_versions::Defs().create_views();
}

// scd2_close builds the name "physical_table_data_versions__scd2_close" from the table name plus
// "__scd2_close". It passes LogicalTableDataVersionId as the key, TriggeredOn as the start, then
// ValidTo and Id. derived() converts the result to the Derived type this override returns.
std::vector<Derived> Defs::create_db_triggers() const {
  return {scd2_close(Pt::LogicalTableDataVersionId, Pt::TriggeredOn).derived()};
}

}  // namespace qv_schema::schema::archive::v4::physical_table_data_versions
