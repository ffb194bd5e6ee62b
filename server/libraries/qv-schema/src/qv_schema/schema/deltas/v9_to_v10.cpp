/*
 * Builds the version 9 to 10 migration: a metrics_facts table is created and filled from finished
 * attempts in one INSERT, then the per-attempt metric columns of physical_function_runs are
 * dropped. Row-level security is added for the new table, and executions and transactions gain
 * status and time-span columns filled by the rollup backfills. The INSERT defines three WITH sets:
 * attempts, and writes and reads built on it. side_select turns each set into the 32 inserted
 * columns, and backfill joins four such branches with UNION ALL. Each heavy statement runs between
 * SET LOCAL work_mem and RESET work_mem.
 */
#include "qv_schema/schema/deltas/v9_to_v10.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv_common/fatal.h"
#include "qv_schema/builder/schema.h"
#include "qv_schema/schema/archive/sql/rollup.h"
#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/physical_function_runs.h"
#include "qv_schema/schema/archive/v4/transactions.h"
#include "qv_schema/schema/compose/compose.h"
#include "qv_schema/schema/render.h"
#include "qv_schema/schema/sql/columns.h"

namespace qv_schema::schema::deltas::v9_to_v10 {

namespace b = builder;

namespace {

using M = MetricsFacts;
using P = PhysicalFunctionRuns;
using L = LogicalFunctionRuns;
using Lt = LogicalTableDataVersions;
using I = LogicalFunctionRunInputs;
using Pt = PhysicalTableDataVersions;

// Memory for sorts and hashes during the backfills; SET LOCAL holds only until the enclosing
// transaction ends.
constexpr const char* kWorkMem = "64MB";
// The physical versions an attempt wrote, and those current when it ended.
constexpr const char* kWritten = "written";
constexpr const char* kCurrent = "current";

std::string set_work_mem() { return fmt::format("SET LOCAL work_mem = '{0}'", kWorkMem); }

b::ColumnDef big(M column) { return std::move(b::ColumnDef(column).big_integer().not_null()); }
b::ColumnDef text(M column) { return std::move(b::ColumnDef(column).text().not_null()); }
b::ColumnDef flag(M column) { return std::move(b::ColumnDef(column).boolean().not_null()); }
b::ColumnDef id(M column) { return schema::sql::id_column(column); }
b::ColumnDef logical_id(M column) { return schema::sql::logical_id_column(column); }
b::ColumnDef instant(M column) { return std::move(b::ColumnDef(column).timestamp_with_time_zone()); }

b::TableCreateStatement create_table() {
  b::TableCreateStatement table(M::Table);
  table.column(instant(M::Ts).not_null())
      .column(big(M::TsHourMs))
      .column(big(M::TsDayMs))
      .column(big(M::TsWeekMs))
      .column(big(M::TsMonthMs))
      .column(id(M::ProjectId).not_null())
      .column(id(M::FromGroupId).null())
      .column(id(M::FromCollectionId).null())
      .column(id(M::GroupId).not_null())
      .column(id(M::CollectionId).not_null())
      .column(logical_id(M::ExecutionId).not_null())
      .column(logical_id(M::TransactionId).not_null())
      .column(id(M::FunctionId).not_null())
      .column(logical_id(M::FunctionRunId).not_null())
      .column(logical_id(M::AttemptId).not_null())
      .column(text(M::AttemptOutcome))
      .column(text(M::RunStatus))
      .column(big(M::Replay))
      .column(flag(M::Current))
      .column(flag(M::RunHasInputs))
      .column(flag(M::RunHasOutputs))
      .column(text(M::Side))
      .column(id(M::TableId).null())
      .column(logical_id(M::TableVersionId).null())
      .column(flag(M::Private))
      .column(flag(M::HasData))
      .column(big(M::RowCount))
      .column(big(M::DataBytes))
      .column(instant(M::FirstConsumedOn).null())
      .column(std::move(b::ColumnDef(M::EdgeKind).text().null()))
      .column(flag(M::EdgeFirst))
      .column(flag(M::EdgeFirstGroup));
  return table;
}

b::Expr cte(Cte set, Fact column) { return b::col(set, column); }

// Inputs read from a table version through a dependency.
b::Expr reads_a_version() {
  // Only inputs that name a requirement version and have a non-negative dependency position count
  // as reading a table version.
  return b::col(I::Table, I::RequirementLogicalTableDataVersionId)
      .is_not_null()
      .and_(b::col(I::Table, I::RequirementDependencyPos).ge(b::val(0)));
}

// One row per finished attempt, with its run.
b::SelectStatement attempts() {
  // DISTINCT keeps one row per run in each subquery, so the left joins below never repeat an
  // attempt; a run reading three versions still yields one attempt row.
  b::SelectStatement reading;
  reading.distinct()
      .expr_as(b::col(I::Table, I::LogicalFunctionRunId), Fact::FunctionRunId)
      .from(b::table(I::Table))
      .and_where(reads_a_version());
  b::SelectStatement writing;
  writing.distinct()
      .expr_as(b::col(Lt::Table, Lt::ProducerLogicalFunctionRunId), Fact::FunctionRunId)
      .from(b::table(Lt::Table))
      .and_where(is_user_table());

  b::SelectStatement select;
  // Window functions are computed after WHERE, so Replay counts only earlier ended attempts of the
  // run, ordered by valid_from: the first gets 0, the third 2. Current is true when valid_to is
  // 'infinity'. A NULL on the left-joined Reading or Writing side makes RunHasInputs or
  // RunHasOutputs false.
  select.expr_as(b::col(P::Table, P::EndedOn), Fact::EndedOn)
      .expr_as(b::col(L::Table, L::ProjectId), Fact::ProjectId)
      .expr_as(b::col(L::Table, L::GroupId), Fact::GroupId)
      .expr_as(b::col(L::Table, L::CollectionId), Fact::CollectionId)
      .expr_as(b::col(L::Table, L::ExecutionId), Fact::ExecutionId)
      .expr_as(b::col(L::Table, L::TransactionId), Fact::TransactionId)
      .expr_as(b::col(L::Table, L::FunctionId), Fact::FunctionId)
      .expr_as(b::col(L::Table, L::Id), Fact::FunctionRunId)
      .expr_as(b::col(P::Table, P::Id), Fact::AttemptId)
      .expr_as(b::col(P::Table, P::Status), Fact::AttemptOutcome)
      // the attempt's own status when it erred or failed, else the run's
      .expr_as(b::case_when(b::col(P::Table, P::Status).is_in({b::val("E"), b::val("F")}), b::col(P::Table, P::Status))
                   .else_(b::col(L::Table, L::Status)),
               Fact::RunStatus)
      // the earlier attempts of the same run
      .expr_as(b::custom(fmt::format("row_number() OVER (PARTITION BY \"{0}\".\"{1}\" ORDER BY \"{0}\".\"{2}\") - 1",
                                     name_of(P::Table), name_of(P::LogicalFunctionRunId), name_of(P::ValidFrom))),
               Fact::Replay)
      .expr_as(b::col(P::Table, P::ValidTo).eq(b::custom("'infinity'::timestamptz")), Fact::Current)
      .expr_as(b::col(Cte::Reading, Fact::FunctionRunId).is_not_null(), Fact::RunHasInputs)
      .expr_as(b::col(Cte::Writing, Fact::FunctionRunId).is_not_null(), Fact::RunHasOutputs)
      .from(b::table(P::Table))
      .inner_join(b::table(L::Table), b::col(L::Table, L::Id).eq(b::col(P::Table, P::LogicalFunctionRunId)))
      .left_join(b::subquery_as(std::move(reading), Cte::Reading),
                 b::col(Cte::Reading, Fact::FunctionRunId).eq(b::col(L::Table, L::Id)))
      .left_join(b::subquery_as(std::move(writing), Cte::Writing),
                 b::col(Cte::Writing, Fact::FunctionRunId).eq(b::col(L::Table, L::Id)))
      .and_where(b::col(P::Table, P::EndedOn).is_not_null());
  return select;
}

// COALESCE(<alias>.has_data, FALSE), row_count and data_bytes (0 when absent).
void data_figures(b::SelectStatement& select, const char* alias) {
  // With no matching physical version, the left join gives NULLs; they become false and 0 so the
  // NOT NULL fact columns accept the row.
  select.expr_as(b::coalesce({b::col(alias, Pt::HasData), b::val(false)}), Fact::HasData)
      .expr_as(b::coalesce({b::col(alias, Pt::RowCount), b::val(0)}), Fact::RowCount)
      .expr_as(b::coalesce({b::col(alias, Pt::DataBytes), b::val(0)}), Fact::DataBytes);
}

// One row per attempt and user table version of its run, with the figures of
// the physical version this attempt wrote.
b::SelectStatement writes() {
  // For each version, the earliest end of any ended attempt of any run reading it becomes
  // first_consumed_on; versions never read get NULL through the left join.
  b::SelectStatement consuming;
  consuming.expr_as(b::col(I::Table, I::RequirementLogicalTableDataVersionId), Fact::TableVersionId)
      .expr_as(b::min(b::col(P::Table, P::EndedOn)), Fact::FirstConsumedOn)
      .from(b::table(I::Table))
      .inner_join(b::table(P::Table),
                  b::col(P::Table, P::LogicalFunctionRunId).eq(b::col(I::Table, I::LogicalFunctionRunId)))
      .and_where(b::col(P::Table, P::EndedOn).is_not_null())
      .and_where(reads_a_version())
      .group_by(b::col(I::Table, I::RequirementLogicalTableDataVersionId));

  b::SelectStatement select;
  select.column(b::asterisk(Cte::Attempts))
      .expr_as(b::col(Lt::Table, Lt::TableId), Fact::TableId)
      .expr_as(b::col(Lt::Table, Lt::Id), Fact::TableVersionId)
      .expr_as(b::col(Lt::Table, Lt::Private), Fact::Private);
  data_figures(select, kWritten);
  // The written join must match both the attempt and the table version, so an attempt with no
  // physical version for a table still yields a row, with zero figures.
  select.expr_as(cte(Cte::Consuming, Fact::FirstConsumedOn), Fact::FirstConsumedOn)
      .from(b::table(Cte::Attempts))
      .inner_join(b::table(Lt::Table), b::col(Lt::Table, Lt::ProducerLogicalFunctionRunId)
                                           .eq(cte(Cte::Attempts, Fact::FunctionRunId))
                                           .and_(is_user_table()))
      .left_join(b::table_as(Pt::Table, kWritten),
                 b::col(kWritten, Pt::PhysicalFunctionRunId)
                     .eq(cte(Cte::Attempts, Fact::AttemptId))
                     .and_(b::col(kWritten, Pt::LogicalTableDataVersionId).eq(b::col(Lt::Table, Lt::Id))))
      .left_join(b::subquery_as(std::move(consuming), Cte::Consuming),
                 cte(Cte::Consuming, Fact::TableVersionId).eq(b::col(Lt::Table, Lt::Id)));
  return select;
}

// One row per attempt and distinct user table version its run read, with the
// figures of the physical version valid when the attempt ended.
b::SelectStatement reads() {
  b::SelectStatement select;
  // DISTINCT drops repeats when one run reads the same version through several inputs.
  select.distinct()
      .column(b::asterisk(Cte::Attempts))
      .expr_as(b::col(Lt::Table, Lt::GroupId), Fact::FromGroupId)
      .expr_as(b::col(Lt::Table, Lt::CollectionId), Fact::FromCollectionId)
      .expr_as(b::col(Lt::Table, Lt::TableId), Fact::TableId)
      .expr_as(b::col(Lt::Table, Lt::Id), Fact::TableVersionId)
      .expr_as(b::col(Lt::Table, Lt::Private), Fact::Private);
  data_figures(select, kCurrent);
  auto ended = cte(Cte::Attempts, Fact::EndedOn);
  // The current physical version is the one whose half-open span from valid_from to valid_to holds
  // the attempt's end; a version with no such span gives zero figures.
  select.from(b::table(Cte::Attempts))
      .inner_join(
          b::table(I::Table),
          b::col(I::Table, I::LogicalFunctionRunId).eq(cte(Cte::Attempts, Fact::FunctionRunId)).and_(reads_a_version()))
      .inner_join(
          b::table(Lt::Table),
          b::col(Lt::Table, Lt::Id).eq(b::col(I::Table, I::RequirementLogicalTableDataVersionId)).and_(is_user_table()))
      .left_join(b::table_as(Pt::Table, kCurrent),
                 b::all({b::col(kCurrent, Pt::LogicalTableDataVersionId).eq(b::col(Lt::Table, Lt::Id)),
                         b::col(kCurrent, Pt::ValidFrom).le(ended), b::col(kCurrent, Pt::ValidTo).gt(ended)}));
  return select;
}

// Applies first_of with the row set's name as the alias.
b::Expr first(Cte set, std::vector<b::Iden> columns) { return b::custom(first_of(b::Iden(set).name, columns)); }

// Every fact: attempts (A), writes (O), reads (I) and the reads of attempts
// whose run writes no user table (E).
b::InsertStatement backfill() {
  // no tests a flag column for FALSE.
  auto no = [](Cte set, Fact column) { return cte(set, column).eq(b::val(false)); };
  // Attempt facts carry no consumption time, no edge kind and both edge flags false.
  auto facts = side_select(Cte::Attempts, "A", {b::null_value(), b::null_value(), b::val(false), b::val(false)});
  // A source write is the first row per attempt of a run with no inputs; only those rows set both
  // edge flags, and such runs get edge kind 'S', others NULL.
  auto source_write = first(Cte::Writes, {Fact::AttemptId}).and_(no(Cte::Writes, Fact::RunHasInputs));
  facts.union_all(side_select(Cte::Writes, "O",
                              {cte(Cte::Writes, Fact::FirstConsumedOn),
                               b::case_when(no(Cte::Writes, Fact::RunHasInputs), b::val("S")).else_(b::null_value()),
                               source_write, source_write}));
  // edge_first marks an attempt's first row per source collection, edge_first_group its first row
  // per source group; an attempt reading versions 5 and 9 from one collection sets edge_first only
  // on version 5.
  facts.union_all(
      side_select(Cte::Reads, "I",
                  {b::null_value(), b::val("R"), first(Cte::Reads, {Fact::AttemptId, Fact::FromCollectionId}),
                   first(Cte::Reads, {Fact::AttemptId, Fact::FromGroupId})}));
  // End facts repeat the reads of attempts whose run writes no user table, with both flags on one
  // row per attempt.
  auto ends = side_select(
      Cte::Reads, "E",
      {b::null_value(), b::val("E"), first(Cte::Reads, {Fact::AttemptId}), first(Cte::Reads, {Fact::AttemptId})});
  ends.and_where(no(Cte::Reads, Fact::RunHasOutputs));
  facts.union_all(std::move(ends));

  b::InsertStatement insert(M::Table);
  std::vector<b::Iden> columns;
  // Inserted columns follow the enumeration order without Table; side_select emits its values in
  // that same order.
  for (auto column : members_of<M>()) {
    if (column != M::Table) columns.emplace_back(column);
  }
  insert.with(Cte::Attempts, attempts(), true)
      .with(Cte::Writes, writes(), true)
      .with(Cte::Reads, reads(), true)
      .columns(std::move(columns));
  // select_from fails when the branch columns do not line up with the inserted columns, and the
  // program stops here.
  if (!insert.select_from(std::move(facts))) qv_common::fatal::fatal("every fact branch selects the inserted columns");
  return insert;
}

// ADD COLUMN status text NOT NULL DEFAULT 'S', started_on, ended_on.
std::string status_and_span(const b::Iden& table) {
  b::TableAlterStatement alter(table);
  // The default fills existing rows, so NOT NULL is accepted on a table that already has data.
  alter.add_column(std::move(b::ColumnDef("status").text().not_null().default_value(b::val("S"))))
      .add_column(std::move(b::ColumnDef("started_on").timestamp_with_time_zone().null()))
      .add_column(std::move(b::ColumnDef("ended_on").timestamp_with_time_zone().null()));
  return render::render_schema(std::move(alter));
}

}  // namespace

std::string floor_ms(std::string_view unit, std::string_view alias) {
  // AT TIME ZONE 'UTC' gives the UTC wall time; date_trunc floors it, and the epoch seconds are
  // scaled to milliseconds. With 'hour', an end at 10:37:12 UTC becomes 10:00:00 of that day.
  return fmt::format("(EXTRACT(EPOCH FROM date_trunc('{0}', \"{1}\".\"ended_on\" AT TIME ZONE 'UTC')) * 1000)::bigint",
                     unit, alias);
}

std::string first_of(std::string_view alias, const std::vector<b::Iden>& columns) {
  std::vector<std::string> partition;
  for (const auto& c : columns) partition.push_back(fmt::format("\"{0}\".\"{1}\"", alias, c.name));
  // Row numbering restarts in each partition, so exactly one row per partition is true; column
  // names are double-quoted and qualified by the alias.
  return fmt::format("row_number() OVER (PARTITION BY {0} ORDER BY \"{1}\".\"table_version_id\") = 1",
                     fmt::join(partition, ", "), alias);
}

b::Expr is_user_table() { return b::col(Lt::Table, Lt::FunctionParamPos).ge(b::val(0)); }

b::SelectStatement side_select(Cte set, std::string_view side, const Extras& extras) {
  // Only writes and reads carry table columns, and only reads carry the source group and
  // collection.
  bool has_table = set != Cte::Attempts;
  bool has_source = set == Cte::Reads;
  auto c = [&](Fact column) { return cte(set, column); };
  std::string alias(name_of(set));
  b::SelectStatement select;
  select.column(c(Fact::EndedOn));
  // Four bucket columns, in the order of TsHourMs to TsMonthMs.
  for (auto unit : {"hour", "day", "week", "month"}) select.column(b::custom(floor_ms(unit, alias)));
  select.column(c(Fact::ProjectId))
      .column(has_source ? c(Fact::FromGroupId) : b::null_value())
      .column(has_source ? c(Fact::FromCollectionId) : b::null_value());
  for (auto column : {Fact::GroupId, Fact::CollectionId, Fact::ExecutionId, Fact::TransactionId, Fact::FunctionId,
                      Fact::FunctionRunId, Fact::AttemptId, Fact::AttemptOutcome, Fact::RunStatus, Fact::Replay,
                      Fact::Current, Fact::RunHasInputs, Fact::RunHasOutputs}) {
    select.column(c(column));
  }
  select.column(b::val(side));
  if (has_table) {
    for (auto column :
         {Fact::TableId, Fact::TableVersionId, Fact::Private, Fact::HasData, Fact::RowCount, Fact::DataBytes}) {
      select.column(c(column));
    }
  } else {
    // Attempt facts have no table: null ids, false flags and zero counts.
    select.columns({b::null_value(), b::null_value(), b::val(false), b::val(false), b::val(0), b::val(0)});
  }
  // The extras close the row: 1 + 4 + 3 + 13 + 1 + 6 + 4 gives the 32 inserted columns.
  select.columns({extras.first_consumed_on, extras.edge_kind, extras.edge_first, extras.edge_first_group})
      .from(b::table(set));
  return select;
}

std::vector<std::string> Migration::up() const {
  using Archived = archive::v4::physical_function_runs::PhysicalFunctionRuns;
  std::vector<std::string> out;
  // The table must exist before the backfill INSERT that follows.
  out.push_back(render::render_schema(create_table()));
  out.push_back(set_work_mem());
  out.push_back(render::render_query(backfill()));
  out.push_back("RESET work_mem");
  for (auto column :
       {Archived::EndedOnHourMs, Archived::EndedOnDayMs, Archived::EndedOnWeekMs, Archived::EndedOnMonthMs,
        Archived::MetricTableVersions, Archived::MetricRows, Archived::MetricDataBytes}) {
    // Each column is dropped in its own ALTER TABLE, with names written unquoted.
    out.push_back(fmt::format("ALTER TABLE {0} DROP COLUMN {1}", name_of(P::Table), name_of(column)));
  }
  for (auto& statement : compose::rls({M::Table})) out.push_back(std::move(statement));
  out.push_back(status_and_span(archive::v4::executions::Executions::Table));
  out.push_back(status_and_span(archive::v4::transactions::Transactions::Table));
  out.push_back(set_work_mem());
  out.push_back(render::render_query(archive::sql::rollup::executions().backfill()));
  out.push_back(render::render_query(archive::sql::rollup::transactions().backfill()));
  out.push_back("RESET work_mem");
  // The version update comes last, after every other step of the list.
  out.push_back(render::update_db_version(10));
  return out;
}

std::vector<std::string> Migration::retired() const {
  std::vector<std::string> out;
  for (auto view : {"executions__with_status", "transactions__with_status", "execution_status_summary",
                    "transaction_status_summary", "global_status_summary"}) {
    // The old views and indexes are dropped with IF EXISTS, so missing ones do not fail the
    // script.
    out.push_back(fmt::format("DROP VIEW IF EXISTS {0}", view));
  }
  for (auto index : {"transactions___execution_id___idx", "pfr___project_id__ended_on___current_idx"}) {
    out.push_back(render::render_schema(b::IndexDropStatement(index).if_exists()));
  }
  return out;
}

}  // namespace qv_schema::schema::deltas::v9_to_v10
