#pragma once
#include "qn_objects/dao_registry/projection.h"

// Metrics facts: one row per run, attempt and table edge, with its time buckets.
namespace qv_objects::dxo::metrics_facts {

QV_IDENTIFIERS(MetricsFactInsertDBIden, "metrics_facts", Ts, TsHourMs, TsDayMs, TsWeekMs, TsMonthMs, ProjectId,
               FromGroupId, FromCollectionId, GroupId, CollectionId, ExecutionId, TransactionId, FunctionId,
               FunctionRunId, AttemptId, AttemptOutcome, RunStatus, Replay, Current, RunHasInputs, RunHasOutputs, Side,
               TableId, TableVersionId, Private, HasData, RowCount, DataBytes, FirstConsumedOn, EdgeKind, EdgeFirst,
               EdgeFirstGroup)
QV_EXTENDED_IDENTIFIERS(MetricsFactDBIden, MetricsFactInsertDBIden, "metrics_facts")

QV_DATA_OBJECT(MetricsFactDB)

}  // namespace qv_objects::dxo::metrics_facts
