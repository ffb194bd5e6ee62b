/*
 * Builds the version-4 status rollups, each a single UPDATE that recomputes every parent's status,
 * finished flag and time span from its logical runs and their physical attempts. over_runs fills
 * in the table and column names that executions and transactions share, and each of those then
 * adds its own rung ladder. backfill nests an instants subquery (each parent's earliest attempt
 * start and latest attempt end) inside a summary query over parents left-joined to runs. It then
 * updates the parent table from summary, matching rows by id.
 */
#include "qv_schema/schema/archive/sql/rollup.h"

namespace qv_schema::schema::archive::sql::rollup {
namespace {

using builder::col;
using builder::Expr;
using schema::sql::rollup::All;
using schema::sql::rollup::AllAndAny;
using schema::sql::rollup::Any;

// SQL aliases for the target, parent, run and attempt tables inside backfill's queries.
constexpr const char* kTarget = "target";
constexpr const char* kParents = "parents";
constexpr const char* kLogicalRuns = "logical_runs";
constexpr const char* kPhysicalRuns = "physical_runs";

RollupDef over_runs(std::string parent_table, std::string parent_column) {
  RollupDef def;
  def.parent_table = std::move(parent_table);
  def.parent_id = "id";
  def.parent_status = "status";
  def.parent_started_on = "started_on";
  def.parent_ended_on = "ended_on";
  def.child_table = "logical_function_runs";
  // Runs and attempts both point at their parent through the same column, e.g. "execution_id".
  def.child_parent_id = parent_column;
  def.child_status = "status";
  def.attempt_table = "physical_function_runs";
  def.attempt_parent_id = parent_column;
  def.attempt_started_on = "started_on";
  def.attempt_ended_on = "ended_on";
  def.default_status = "U";
  def.terminal_statuses = {"C", "X", "Y"};
  return def;
}

}  // namespace

Expr RollupDef::count_in(const std::vector<std::string>& statuses) const {
  std::vector<Expr> literals;
  for (const auto& s : statuses) literals.push_back(builder::val(s));
  // The FILTER counts only joined run rows whose status is in the list. A parent with no runs
  // joins a single all-null row, which this never counts.
  return builder::custom("count(*) FILTER (WHERE $1)", {col(kLogicalRuns, child_status).is_in(std::move(literals))});
}

// COUNT over the column skips NULLs, so a run-less parent's null row counts as 0 here, while
// count(*) counts it as 1.
Expr RollupDef::count_all() const { return builder::count(col(kLogicalRuns, child_status)); }

builder::UpdateStatement RollupDef::backfill() const {
  // ladder_status receives the ladder, the default status, a callback that counts runs in a given
  // status set, and the total run count, and returns the status expression.
  auto status = schema::sql::rollup::ladder_status(
      ladder, default_status, [this](const auto& statuses) { return count_in(statuses); }, count_all());

  // Attempts are aggregated per parent first, so that joining them adds one row per parent rather
  // than multiplying the run rows that summary counts.
  builder::SelectStatement instants;
  instants.expr_as(col(kPhysicalRuns, attempt_parent_id), Col::ParentId)
      .expr_as(builder::min(col(kPhysicalRuns, attempt_started_on)), Col::StartedOn)
      .expr_as(builder::max(col(kPhysicalRuns, attempt_ended_on)), Col::EndedOn)
      .from(builder::table_as(attempt_table, kPhysicalRuns))
      .group_by(col(kPhysicalRuns, attempt_parent_id));

  builder::SelectStatement summary;
  summary.expr_as(col(kParents, parent_id), Col::Id)
      .expr_as(status, Col::Status)
      .expr_as(builder::custom("count(*) = $1", {count_in(terminal_statuses)}), Col::Finished)
      .expr_as(builder::min(col(Instants::Table, Col::StartedOn)), Col::StartedOn)
      .expr_as(builder::max(col(Instants::Table, Col::EndedOn)), Col::EndedOn)
      .from(builder::table_as(parent_table, kParents))
      .left_join(builder::table_as(child_table, kLogicalRuns),
                 col(kLogicalRuns, child_parent_id).eq(col(kParents, parent_id)))
      .left_join(builder::subquery_as(std::move(instants), Instants::Table),
                 col(Instants::Table, Col::ParentId).eq(col(kParents, parent_id)))
      .group_by(col(kParents, parent_id));

  builder::UpdateStatement update(parent_table);
  update.alias(kTarget)
      .set(parent_status, col(Summary::Table, Col::Status))
      .set(parent_started_on, col(Summary::Table, Col::StartedOn))
      .set(parent_ended_on,
           builder::case_when(col(Summary::Table, Col::Finished), col(Summary::Table, Col::EndedOn)).end())
      .from(builder::subquery_as(std::move(summary), Summary::Table))
      .and_where(col(kTarget, parent_id).eq(col(Summary::Table, Col::Id)));
  return update;
}

RollupDef executions() {
  RollupDef def = over_runs("executions", "execution_id");
  // An execution whose runs are all in C, X or Y gets F, whatever their mix.
  def.ladder = {All{{"S"}, "S"}, All{{"C", "X", "Y"}, "F"}, AllAndAny{{"C", "D", "F", "H"}, {"F", "H"}, "L"},
                Any{{"S", "RR", "RS", "R", "D", "E"}, "R"}};
  return def;
}

RollupDef transactions() {
  RollupDef def = over_runs("transactions", "transaction_id");
  // Unlike executions, transactions keep C, X and Y as separate rungs, so all-C runs give C rather
  // than F.
  def.ladder = {All{{"S"}, "S"},
                All{{"C"}, "C"},
                All{{"X"}, "X"},
                All{{"Y"}, "Y"},
                AllAndAny{{"D", "F", "H"}, {"F", "H"}, "L"},
                Any{{"S", "RR", "RS", "R", "D", "E"}, "R"}};
  return def;
}

}  // namespace qv_schema::schema::archive::sql::rollup
