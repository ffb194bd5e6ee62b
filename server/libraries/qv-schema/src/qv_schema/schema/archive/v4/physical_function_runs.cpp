/*
 * Builds the version 4 physical_function_runs table, a history of attempts for each logical
 * function run, with ValidTo bounding each row. It stores timings, status, end-time buckets and
 * per-attempt metrics. It references the logical run, collection, function version, optional patch
 * and execution, and is indexed by status, time, project and run. Views come from the current
 * definition. A partial unique index allows at most one open row per logical run, and an scd2
 * close trigger keyed on the same column maintains the intervals.
 */
#include "qv_schema/schema/archive/v4/physical_function_runs.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/function_patches.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/logical_function_runs.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/current/physical_function_runs.h"
#include "qv_schema/schema/sql/scd2.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::physical_function_runs {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using P = PhysicalFunctionRuns;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // The three timestamps and all bucket and metric columns are nullable, and FunctionId defaults
  // to ''. FunctionVersionPatchId is nullable, so a run without a patch leaves it NULL, and its
  // foreign key applies only when it is set.
  return {create_table(P::Table,
                       {
                           {P::Id, Text, NotNull, {}, PrimaryKey},
                           {P::ProjectId, Text, NotNull},
                           {P::CollectionId, Text, NotNull},
                           {P::FunctionVersionId, Text, NotNull},
                           {P::FunctionVersionPatchId, Text, Null},
                           {P::ExecutionId, Text, NotNull},
                           {P::TransactionId, Text, NotNull},
                           {P::TriggeredOn, Timestamptz, NotNull},
                           {P::TriggeredById, Text, NotNull},
                           {P::Trigger, Text, NotNull},
                           {P::DispatchedOn, Timestamptz, Null},
                           {P::StartedOn, Timestamptz, Null},
                           {P::EndedOn, Timestamptz, Null},
                           {P::FunctionId, Text, NotNull, ""},
                           {P::Status, Text, NotNull},
                           // per-attempt metrics, bucketed by the end
                           {P::EndedOnHourMs, BigInt, Null},
                           {P::EndedOnDayMs, BigInt, Null},
                           {P::EndedOnWeekMs, BigInt, Null},
                           {P::EndedOnMonthMs, BigInt, Null},
                           {P::MetricTableVersions, BigInt, Null},
                           {P::MetricRows, BigInt, Null},
                           {P::MetricDataBytes, BigInt, Null},
                           {P::BasePath, Text, NotNull},
                           {P::LogicalFunctionRunId, Text, NotNull},
                           {P::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {P::LogicalFunctionRunId, logical_function_runs::LogicalFunctionRuns::Table},
                           {P::CollectionId, collections::Collections::Table},
                           {P::FunctionVersionId, functions::Functions::Table},
                           {P::FunctionVersionPatchId, function_patches::FunctionPatches::Table},
                           {P::ExecutionId, executions::Executions::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // Shared predicate that restricts the current indexes below to rows whose ValidTo interval is
  // still open.
  auto current = schema::sql::scd2::open_interval(P::ValidTo);
  return create_indexes(
      P::Table,
      {
          {"pfr___status__project_id__triggered_on___idx", {P::Status, P::ProjectId, P::TriggeredOn}},
          {"pfr___status__project_id__dispatched_on___idx", {P::Status, P::ProjectId, P::DispatchedOn}},
          {"pfr___project_id__execution_id__started_on__ended_on___idx",
           {P::ProjectId, P::ExecutionId, P::StartedOn, P::EndedOn}},
          {"pfr___project_id__transaction_id__started_on__ended_on___idx",
           {P::ProjectId, P::TransactionId, P::StartedOn, P::EndedOn}},
          {"pfr___function_version_patch_id___idx", {P::FunctionVersionPatchId}},
          {"pfr___function_version_id___idx", {P::FunctionVersionId}},
          {"pfr___project_id__id___idx", {P::ProjectId, P::Id}},
          {"pfr___logical_function_run_id___current_uidx", {P::LogicalFunctionRunId}, kUnique, current},
          {"pfr___logical_function_run_id__triggered_on__id___idx", {P::LogicalFunctionRunId, P::TriggeredOn, P::Id}},
          {"pfr___project_id__ended_on___current_idx", {P::ProjectId, P::EndedOn}, kPlain, current},
      });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  return current::physical_function_runs::Defs().create_views();
}

std::vector<Derived> Defs::create_db_triggers() const {
  // LogicalFunctionRunId is the grouping column and TriggeredOn the time column, matching the
  // unique current index on the run id.
  return {scd2_close(P::LogicalFunctionRunId, P::TriggeredOn).derived()};
}

}  // namespace qv_schema::schema::archive::v4::physical_function_runs
