/*
 * Builds the SQL that derives each parent row's status, start and end from its child rows.
 * ladder_status turns the ordered rungs into one CASE whose conditions come from RollupDef's
 * count_in and count_all. backfill puts that CASE in a summary subquery, with parents left-joined
 * to children and grouped per parent, and wraps it in an UPDATE ... FROM that writes only the rows
 * that differ.
 */
#include "qv_schema/schema/sql/rollup.h"

#include "qv_common/fatal.h"

namespace qv_schema::schema::sql::rollup {
namespace {

using builder::col;
using builder::Expr;
using builder::val;

constexpr const char* kChildren = "children";
constexpr const char* kTarget = "target";
constexpr const char* kPhysicalRuns = "physical_runs";

std::vector<Expr> literals(const std::vector<std::string>& texts) {
  std::vector<Expr> out;
  for (const auto& t : texts) out.push_back(val(t));
  return out;
}

}  // namespace

Expr ladder_status(const std::vector<RollupRung>& ladder, const std::string& default_status,
                   const std::function<Expr(const std::vector<std::string>&)>& count_in, const Expr& count_all) {
  // A CASE needs at least one WHEN arm, so an empty ladder stops the process instead of producing
  // broken SQL.
  if (ladder.empty()) qv_common::fatal::fatal("a ladder has at least one arm");
  builder::CaseBuilder status;
  for (const auto& rung : ladder) {
    std::visit(
        [&](const auto& r) {
          using R = std::decay_t<decltype(r)>;
          // Example: All{{"D","F"},"done"} holds when the count in (D, F) equals the count of
          // children with a status; a childless parent gives 0 = 0, so an All rung holds for it,
          // while AllAndAny and Any need a count above 0.
          Expr condition = [&] {
            if constexpr (std::is_same_v<R, All>) {
              return count_in(r.statuses).eq(count_all);
            } else if constexpr (std::is_same_v<R, AllAndAny>) {
              return count_in(r.statuses).eq(count_all).and_(count_in(r.others).gt(val(0)));
            } else {
              return count_in(r.statuses).gt(val(0));
            }
          }();
          status.when(condition, val(r.result));
        },
        rung);
  }
  return status.else_(val(default_status));
}

// For a childless parent the left join yields one row of NULL child columns; NULL IN (...) is not
// true, so that row is skipped and the count is 0.
Expr RollupDef::count_in(const std::vector<std::string>& statuses) const {
  return builder::custom("count(*) FILTER (WHERE $1)", {col(kChildren, child_status).is_in(literals(statuses))});
}

Expr RollupDef::count_all() const { return builder::count(col(kChildren, child_status)); }

builder::UpdateStatement RollupDef::backfill() const {
  auto status = ladder_status(
      ladder, default_status, [this](const auto& statuses) { return count_in(statuses); }, count_all());

  // A child instant column is used when named; otherwise the per-parent attempt aggregate joined
  // below supplies it.
  Expr started = child_started_on ? col(kChildren, *child_started_on) : col(AttemptInstants::Table, Col::StartedOn);
  Expr ended = child_ended_on ? col(kChildren, *child_ended_on) : col(AttemptInstants::Table, Col::EndedOn);

  builder::SelectStatement summary;
  // finished compares all joined rows with the terminal ones: three children with two terminal
  // give 3 = 2, false; a childless parent gives 1 = 0 from its NULL row, so it is never finished.
  summary.expr_as(col(Parents::Table, parent_id), Col::Id)
      .expr_as(status, Col::Status)
      .expr_as(builder::custom("count(*) = $1", {count_in(terminal_statuses)}), Col::Finished)
      .expr_as(builder::min(started), Col::StartedOn)
      .expr_as(builder::max(ended), Col::EndedOn)
      .from(builder::table_as(parent_table, Parents::Table))
      .left_join(builder::table_as(child_table, kChildren),
                 col(kChildren, child_parent_id).eq(col(Parents::Table, parent_id)));
  // Attempts are grouped per parent before the join, so each parent meets at most one attempt row
  // and the child counts are not multiplied.
  if (!child_started_on || !child_ended_on) {
    builder::SelectStatement instants;
    instants.expr_as(col(kPhysicalRuns, attempt_parent_id), Col::ParentId)
        .expr_as(builder::min(col(kPhysicalRuns, attempt_started_on)), Col::StartedOn)
        .expr_as(builder::max(col(kPhysicalRuns, attempt_ended_on)), Col::EndedOn)
        .from(builder::table_as(attempt_table, kPhysicalRuns))
        .group_by(col(kPhysicalRuns, attempt_parent_id));
    summary.left_join(builder::subquery_as(std::move(instants), AttemptInstants::Table),
                      col(AttemptInstants::Table, Col::ParentId).eq(col(Parents::Table, parent_id)));
  }
  summary.group_by(col(Parents::Table, parent_id));

  // The end is kept only once the parent is finished and is NULL otherwise; the lambda builds the
  // expression afresh for SET and for WHERE.
  auto ended_when_finished = [] {
    return builder::case_when(col(Summary::Table, Col::Finished), col(Summary::Table, Col::EndedOn)).end();
  };
  builder::UpdateStatement update(parent_table);
  // IS DISTINCT FROM treats NULL as a value, so a parent whose status, start and end already
  // match, NULLs included, is not rewritten.
  update.alias(kTarget)
      .set(parent_status, col(Summary::Table, Col::Status))
      .set(parent_started_on, col(Summary::Table, Col::StartedOn))
      .set(parent_ended_on, ended_when_finished())
      .from(builder::subquery_as(std::move(summary), Summary::Table))
      .and_where(col(kTarget, parent_id).eq(col(Summary::Table, Col::Id)))
      .and_where(builder::any({
          col(kTarget, parent_status).is_distinct_from(col(Summary::Table, Col::Status)),
          col(kTarget, parent_started_on).is_distinct_from(col(Summary::Table, Col::StartedOn)),
          col(kTarget, parent_ended_on).is_distinct_from(ended_when_finished()),
      }));
  return update;
}

}  // namespace qv_schema::schema::sql::rollup
