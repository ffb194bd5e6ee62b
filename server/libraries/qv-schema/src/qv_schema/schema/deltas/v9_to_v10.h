#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "qv_schema/builder/expr.h"
#include "qv_schema/builder/query.h"
#include "qv_schema/identifier.h"
#include "qv_schema/schema/version.h"

// The metrics fact table, filled from the run history; the per-attempt metric
// columns go; executions and transactions store their status and time span.
namespace qv_schema::schema::deltas::v9_to_v10 {

QV_IDENTIFIERS(MetricsFacts, "metrics_facts", Ts, TsHourMs, TsDayMs, TsWeekMs, TsMonthMs, ProjectId, FromGroupId,
               FromCollectionId, GroupId, CollectionId, ExecutionId, TransactionId, FunctionId, FunctionRunId,
               AttemptId, AttemptOutcome, RunStatus, Replay, Current, RunHasInputs, RunHasOutputs, Side, TableId,
               TableVersionId, Private, HasData, RowCount, DataBytes, FirstConsumedOn, EdgeKind, EdgeFirst,
               EdgeFirstGroup)
// The columns of the intermediate row sets.
QV_COLUMN_IDENTIFIERS(Fact, EndedOn, ProjectId, FromGroupId, FromCollectionId, GroupId, CollectionId, ExecutionId,
                      TransactionId, FunctionId, FunctionRunId, AttemptId, AttemptOutcome, RunStatus, Replay, Current,
                      RunHasInputs, RunHasOutputs, TableId, TableVersionId, Private, HasData, RowCount, DataBytes,
                      FirstConsumedOn)
// The row sets: attempts, writes and reads, and the runs reading, writing
// and consuming table versions.
QV_COLUMN_IDENTIFIERS(Cte, Attempts, Writes, Reads, Reading, Writing, Consuming)

// The version-9 tables the facts come from.
QV_IDENTIFIERS(PhysicalFunctionRuns, "physical_function_runs", Id, ProjectId, LogicalFunctionRunId, ExecutionId,
               TransactionId, StartedOn, EndedOn, Status, ValidFrom, ValidTo)
QV_IDENTIFIERS(LogicalFunctionRuns, "logical_function_runs", Id, ProjectId, CollectionId, GroupId, ExecutionId,
               TransactionId, FunctionId, Status)
QV_IDENTIFIERS(LogicalTableDataVersions, "logical_table_data_versions", Id, TableId, CollectionId, GroupId,
               ProducerLogicalFunctionRunId, FunctionParamPos, Private)
QV_IDENTIFIERS(LogicalFunctionRunInputs, "logical_function_run_inputs", LogicalFunctionRunId,
               RequirementLogicalTableDataVersionId, RequirementDependencyPos)
QV_IDENTIFIERS(PhysicalTableDataVersions, "physical_table_data_versions", PhysicalFunctionRunId,
               LogicalTableDataVersionId, ValidFrom, ValidTo, HasData, RowCount, DataBytes)

// The start of the UTC hour, day, week or month holding <alias>.ended_on, in
// milliseconds since the epoch.
std::string floor_ms(std::string_view unit, std::string_view alias);

// True on the row with the smallest table_version_id of each partition.
std::string first_of(std::string_view alias, const std::vector<builder::Iden>& columns);

// The table version is a user table: function_param_pos >= 0.
builder::Expr is_user_table();

// What one fact branch adds after the side columns: first_consumed_on,
// edge_kind, edge_first and edge_first_group.
struct Extras {
  builder::Expr first_consumed_on;
  builder::Expr edge_kind;
  builder::Expr edge_first;
  builder::Expr edge_first_group;
};

// The 32 inserted columns over one row set; `side` is the fact's code.
builder::SelectStatement side_select(Cte cte, std::string_view side, const Extras& extras);

class Migration : public SchemaDelta {
 public:
  std::vector<std::string> up() const override;
  std::vector<std::string> retired() const override;
};

}  // namespace qv_schema::schema::deltas::v9_to_v10
