/*
 * Defines the table of physical table data versions, its indexes, two views and its
 * version-closing trigger, each returned as builder statements. Rows are versioned by valid_from
 * and valid_to and grouped by logical_table_data_version_id, which both the current-version unique
 * index and the trigger key on. The views stack. The first widens each row with fields from its
 * physical function run and its function. The second reads from the first to add collection,
 * function and user names, so the first must be created before the second.
 */
#include "qv_schema/schema/current/physical_table_data_versions.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::physical_table_data_versions {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using Pt = PhysicalTableDataVersions;
using collections::Collections;
using collections::CollectionsResolved;
using executions::Executions;
using function_patches::FunctionPatches;
using functions::Functions;
using logical_table_data_versions::LogicalTableDataVersions;
using physical_function_runs::PhysicalFunctionRuns;

// The second list ties each version to its logical version, collection, function version, optional
// patch, execution and physical function run. A NULL function_version_patch_id is not checked
// against function patches, as usual for SQL foreign keys.
std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {create_table(Pt::Table,
                       {
                           {Pt::Id, BigInt, NotNull, {}, PrimaryKey},
                           {Pt::ProjectId, IdText, NotNull},
                           {Pt::CollectionId, IdText, NotNull},
                           {Pt::TableId, IdText, NotNull},
                           {Pt::Name, Text, NotNull},
                           {Pt::TableVersionId, IdText, NotNull},
                           {Pt::FunctionVersionId, BigInt, NotNull},
                           {Pt::FunctionVersionPatchId, BigInt, Null},
                           {Pt::HasData, Boolean, Null},
                           {Pt::SchemaChanged, Boolean, Null},
                           {Pt::ColumnCount, BigInt, Null},
                           {Pt::RowCount, BigInt, Null},
                           {Pt::DataBytes, BigInt, Null},
                           {Pt::SchemaHash, Text, Null},
                           {Pt::ColumnarLineage, Text, Null},
                           {Pt::ExecutionId, BigInt, NotNull},
                           {Pt::TransactionId, BigInt, NotNull},  // no foreign key
                           {Pt::PhysicalFunctionRunId, BigInt, NotNull},
                           {Pt::FunctionParamPos, Integer, NotNull},
                           {Pt::WithDataTableDataVersionId, BigInt, Null},
                           {Pt::ValidFrom, Timestamptz, NotNull},
                           {Pt::BasePath, Text, NotNull},
                           {Pt::LogicalTableDataVersionId, BigInt, NotNull},  // logical key
                           {Pt::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {Pt::LogicalTableDataVersionId, LogicalTableDataVersions::Table},
                           {Pt::CollectionId, Collections::Table},
                           {Pt::FunctionVersionId, Functions::Table},
                           {Pt::FunctionVersionPatchId, FunctionPatches::Table},
                           {Pt::ExecutionId, Executions::Table},
                           {Pt::PhysicalFunctionRunId, PhysicalFunctionRuns::Table},
                       })};
}

// The first unique index allows one version per table in each physical function run. The second is
// limited by current_version to rows whose valid_to marks an open interval, so each logical
// version has at most one current physical row. The last index orders a logical version's history
// by valid_from and then id.
std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  return create_indexes(
      Pt::Table,
      {
          {"ptdv___physical_function_run_id__table_id___uidx", {Pt::PhysicalFunctionRunId, Pt::TableId}, kUnique},
          {"ptdv___logical_table_data_version_id___current_uidx",
           {Pt::LogicalTableDataVersionId},
           kUnique,
           current_version<Pt>()},
          {"ptdv___project_id__id___idx", {Pt::ProjectId, Pt::Id}},
          {"ptdv___logical_table_data_version_id__valid_from__id___idx",
           {Pt::LogicalTableDataVersionId, Pt::ValidFrom, Pt::Id}},
      });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  using P = PhysicalFunctionRuns;
  // Left joins keep versions that have no matching function or run row; the added columns are then
  // NULL. triggered_by_id, started_on, ended_on and status come from the physical function run,
  // and storage_version comes from the function.
  b::SelectStatement with_function;
  with_function.column(b::asterisk(Pt::Table))
      .expr_as(b::col(P::Table, P::TriggeredById), P::TriggeredById)
      .expr_as(b::col(P::Table, P::StartedOn), P::StartedOn)
      .expr_as(b::col(P::Table, P::EndedOn), P::EndedOn)
      .expr_as(b::col(P::Table, P::Status), P::Status)
      .expr_as(b::col(Functions::Table, Functions::StorageVersion), Functions::StorageVersion)
      .from(b::table(Pt::Table))
      .left_join(b::table(Functions::Table),
                 b::col(Pt::Table, Pt::FunctionVersionId).eq(b::col(Functions::Table, Functions::Id)))
      .left_join(b::table(P::Table), b::col(Pt::Table, Pt::PhysicalFunctionRunId).eq(b::col(P::Table, P::Id)));

  // This view reads the PtdvWithFunction view, so triggered_by_id is already there to resolve
  // created_by. When no user matches, user_name_or_id shows the bracketed id. A missing collection
  // leaves collection and collection_deleted NULL.
  b::SelectStatement with_names;
  with_names.column(b::asterisk(PtdvWithFunction::Table))
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(Functions::Table, Functions::Name), "function")
      .expr_as(user_name_or_id(Users::Table, PtdvWithFunction::Table, P::TriggeredById), "created_by")
      .from(b::table(PtdvWithFunction::Table))
      .left_join(
          b::table(CollectionsResolved::Table),
          b::col(PtdvWithFunction::Table, Pt::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table(Functions::Table),
                 b::col(PtdvWithFunction::Table, Pt::FunctionVersionId).eq(b::col(Functions::Table, Functions::Id)))
      .left_join(b::table(Users::Table),
                 b::col(PtdvWithFunction::Table, P::TriggeredById).eq(b::col(Users::Table, Users::Id)));
  // The second view reads the first, so the first entry must stay ahead of it.
  return {{with_function, PtdvWithFunction::Table}, {with_names, "physical_table_data_versions__with_names"}};
}

// scd2_close names the trigger after the table plus __scd2_close, and closes rows that share
// logical_table_data_version_id using valid_from, valid_to and id.
std::vector<Derived> Defs::create_db_triggers() const {
  // A version inserted pending (valid_from = valid_to) closes its predecessors
  // only when it is settled by moving its valid_from forward.
  return {sql::trigger::Scd2PendingTriggerDef{scd2_close(Pt::LogicalTableDataVersionId)}.derived()};
}

}  // namespace qv_schema::schema::current::physical_table_data_versions
