/*
 * Defines metrics_facts, a wide table of facts about function run attempts and the tables on their
 * input or output side. create_tables lists the columns. create_indices adds two time indexes that
 * carry extra columns, plus lookups by run, attempt and table version. create_statistics adds
 * multi-column statistics over the columns that metric queries group by.
 */
#include "qv_schema/schema/current/metrics_facts.h"

#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::metrics_facts {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using M = MetricsFacts;

// Each row carries four precomputed buckets. For example, a ts 2 h 1 min after the epoch has a
// TsHourMs of 7,200,000 and a TsDayMs of 0. The only nullable columns are FromGroupId,
// FromCollectionId, TableId, TableVersionId, FirstConsumedOn and EdgeKind.
std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // No primary key and no foreign keys: an insert maintains only the indexes.
  return {create_table(M::Table, {
                                     {M::Ts, Timestamptz, NotNull},   // instant of the fact
                                     {M::TsHourMs, BigInt, NotNull},  // buckets: ts truncated in UTC, epoch ms
                                     {M::TsDayMs, BigInt, NotNull},
                                     {M::TsWeekMs, BigInt, NotNull},
                                     {M::TsMonthMs, BigInt, NotNull},
                                     {M::ProjectId, IdText, NotNull},
                                     {M::FromGroupId, IdText, Null},  // the other side of an edge
                                     {M::FromCollectionId, IdText, Null},
                                     {M::GroupId, IdText, NotNull},
                                     {M::CollectionId, IdText, NotNull},
                                     {M::ExecutionId, BigInt, NotNull},
                                     {M::TransactionId, BigInt, NotNull},
                                     {M::FunctionId, IdText, NotNull},
                                     {M::FunctionRunId, BigInt, NotNull},  // the logical function run
                                     {M::AttemptId, BigInt, NotNull},      // the physical function run
                                     {M::AttemptOutcome, Text, NotNull},
                                     {M::RunStatus, Text, NotNull},
                                     {M::Replay, BigInt, NotNull},
                                     {M::Current, Boolean, NotNull},
                                     {M::RunHasInputs, Boolean, NotNull},
                                     {M::RunHasOutputs, Boolean, NotNull},
                                     {M::Side, Text, NotNull},  // input or output side of the fact
                                     {M::TableId, IdText, Null},
                                     {M::TableVersionId, BigInt, Null},
                                     {M::Private, Boolean, NotNull},
                                     {M::HasData, Boolean, NotNull},
                                     {M::RowCount, BigInt, NotNull},
                                     {M::DataBytes, BigInt, NotNull},
                                     {M::FirstConsumedOn, Timestamptz, Null},
                                     {M::EdgeKind, Text, Null},
                                     {M::EdgeFirst, Boolean, NotNull},
                                     {M::EdgeFirstGroup, Boolean, NotNull},
                                 })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The two time indexes cover what time-range metric queries read.
  std::vector<b::Iden> covered = {M::FromGroupId,     M::FromCollectionId, M::GroupId,   M::CollectionId,
                                  M::RunStatus,       M::Current,          M::Side,      M::TableId,
                                  M::Private,         M::HasData,          M::RowCount,  M::DataBytes,
                                  M::FirstConsumedOn, M::EdgeKind,         M::EdgeFirst, M::EdgeFirstGroup};
  // The time-only index does not lead with ProjectId, so it must also carry ProjectId.
  // with_project is ProjectId followed by the 16 covered columns, 17 in all.
  std::vector<b::Iden> with_project = {M::ProjectId};
  with_project.insert(with_project.end(), covered.begin(), covered.end());
  // In the two time entries, the fifth element is the list of carried columns and the fourth is
  // left empty. The remaining three entries are plain lookups, the last one by table version and
  // side.
  return create_indexes(
      M::Table, {
                    {"metrics_facts___project_id__ts___idx", {M::ProjectId, M::Ts}, kPlain, std::nullopt, covered},
                    {"metrics_facts___ts___idx", {M::Ts}, kPlain, std::nullopt, with_project},
                    {"metrics_facts___function_run_id___idx", {M::FunctionRunId}},
                    {"metrics_facts___attempt_id___idx", {M::AttemptId}},
                    {"metrics_facts___table_version_id__side___idx", {M::TableVersionId, M::Side}},
                });
}

// Eight columns in one statistics object is the most PostgreSQL accepts for extended statistics.
// They let the planner estimate group counts from real column combinations rather than by
// multiplying per-column estimates.
std::vector<sql::statistics::StatisticsDef> Defs::create_statistics() const {
  // Distinct combinations of the columns metric queries group by.
  return {{{M::Side, M::EdgeKind, M::FromCollectionId, M::FromGroupId, M::CollectionId, M::GroupId, M::RunStatus,
            M::TableId},
           M::Table,
           "metrics_facts___grouping___stx"}};
}

}  // namespace qv_schema::schema::current::metrics_facts
