/*
 * Declares the column identifiers of the metrics_facts table and its Defs entity. Defs overrides
 * the table, index and statistics builders but not the view or trigger builders. Ts through
 * TsMonthMs hold the instant and its epoch-millisecond buckets.
 */
#pragma once
#include "qv_schema/schema/entity.h"

namespace qv_schema::schema::current::metrics_facts {

QV_IDENTIFIERS(MetricsFacts, "metrics_facts", Ts, TsHourMs, TsDayMs, TsWeekMs, TsMonthMs, ProjectId, FromGroupId,
               FromCollectionId, GroupId, CollectionId, ExecutionId, TransactionId, FunctionId, FunctionRunId,
               AttemptId, AttemptOutcome, RunStatus, Replay, Current, RunHasInputs, RunHasOutputs, Side, TableId,
               TableVersionId, Private, HasData, RowCount, DataBytes, FirstConsumedOn, EdgeKind, EdgeFirst,
               EdgeFirstGroup)

class Defs : public Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<sql::statistics::StatisticsDef> create_statistics() const override;
};

}  // namespace qv_schema::schema::current::metrics_facts
