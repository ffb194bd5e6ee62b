/*
 * Builds the version 4 logical_function_runs table with its foreign keys and indexes, the views
 * over it, and a trigger that freezes terminal statuses. On top of the current definition's views,
 * one helper produces three status summaries: per execution, per transaction, and over all runs.
 * Each summary reports a ladder-derived status, a finished flag and a JSON breakdown of run counts
 * per status, all driven by a rollup definition's ladder, default status and terminal statuses.
 */
#include "qv_schema/schema/archive/v4/logical_function_runs.h"

#include <optional>

#include <fmt/format.h>

#include "qv_schema/schema/archive/sql/rollup.h"
#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/groups.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/archive/v4/transactions.h"
#include "qv_schema/schema/current/logical_function_runs.h"
#include "qv_schema/schema/render.h"
#include "qv_schema/schema/sql/table.h"
#include "qv_schema/schema/sql/trigger.h"

namespace qv_schema::schema::archive::v4::logical_function_runs {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using L = LogicalFunctionRuns;

namespace {

// Alias for the inner copy of the runs table in status_summary, so the correlated subquery can
// tell its own rows apart from the outer query's rows of the same table.
constexpr const char* kRuns = "runs";

// count(CASE WHEN status IN (statuses) THEN 1 END)
b::Expr count_in(const std::vector<std::string>& statuses) {
  std::vector<b::Expr> literals;
  for (const auto& s : statuses) literals.push_back(b::val(s));
  // A CASE with no ELSE yields NULL for rows that do not match, and count skips NULLs, so only
  // rows whose status is in the list are counted. For example, ['C','X'] over statuses C, R, X
  // gives 2.
  return b::count(b::case_when(b::col(L::Table, L::Status).is_in(std::move(literals)), b::val(1)).end());
}

// Status, finished flag and run counts per status of the runs of each parent
// (the column naming it), or of all runs.
b::SelectStatement status_summary(const archive::sql::rollup::RollupDef& def, std::optional<L> parent) {
  b::SelectStatement per_status;
  per_status.column(b::col(kRuns, L::Status)).expr_as(b::count_star(), "count").from(b::table_as(L::Table, kRuns));
  // With a parent, the inner rows are tied to the outer group's parent value, so each group counts
  // only its own runs. Without a parent, the inner query counts the whole table.
  if (parent) per_status.and_where(b::col(kRuns, *parent).eq(b::col(L::Table, *parent)));
  per_status.group_by(b::col(kRuns, L::Status));
  b::SelectStatement counts;
  // Folds the (status, count) rows of inner_fr into one JSON value for each outer row.
  counts.column(render::json_object_agg()).from(b::subquery_as(std::move(per_status), "inner_fr"));

  b::SelectStatement summary;
  if (parent) summary.column(b::col(L::Table, *parent));
  summary
      .expr_as(schema::sql::rollup::ladder_status(def.ladder, def.default_status, count_in,
                                                  b::count(b::col(L::Table, L::Status))),
               "status")
      .expr_as(count_in(def.terminal_statuses).eq(b::count_star()), "finished")
      .expr_as(b::subquery(std::move(counts)), "function_run_status_count")
      .from(b::table(L::Table));
  // Without a parent there is no GROUP BY, so the aggregates collapse the table into a single row.
  if (parent) summary.group_by(b::col(L::Table, *parent));
  return summary;
}

}  // namespace

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  auto statement = create_table(L::Table,
                                {
                                    {L::Id, Text, NotNull, {}, PrimaryKey},
                                    {L::ProjectId, Text, NotNull},
                                    {L::CollectionId, Text, NotNull},
                                    {L::ExecutionId, Text, NotNull},
                                    {L::TransactionId, Text, NotNull},
                                    {L::FunctionId, Text, NotNull},
                                    {L::FunctionVersionId, Text, NotNull, ""},
                                    {L::Trigger, Text, NotNull},
                                    {L::TriggeredOn, Timestamptz, NotNull},
                                    {L::TriggeredById, Text, NotNull},
                                    {L::Status, Text, NotNull},
                                    {L::GroupId, Text, NotNull},
                                },
                                {
                                    {L::CollectionId, collections::Collections::Table},
                                });
  // These keys are added on the statement instead of through create_table's list. GroupId goes
  // through project_reference because groups are keyed by (ProjectId, Id).
  statement.foreign_key(project_reference(L::GroupId, groups::Groups::Table))
      .foreign_key(reference(L::ExecutionId, executions::Executions::Table))
      .foreign_key(reference(L::TransactionId, transactions::Transactions::Table));
  return {statement};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The unique (ExecutionId, FunctionId) index allows at most one logical run per function in each
  // execution.
  return create_indexes(
      L::Table,
      {
          {"logical_function_runs___project_id__group_id___idx", {L::ProjectId, L::GroupId}},
          {"logical_function_runs___status__project_id__triggered_on___idx", {L::Status, L::ProjectId, L::TriggeredOn}},
          {"logical_function_runs___project_id__id___idx", {L::ProjectId, L::Id}},
          {"logical_function_runs___function_version_id___idx", {L::FunctionVersionId}},
          {"logical_function_runs___execution_id__function_id___idx", {L::ExecutionId, L::FunctionId}, kUnique},
          {"logical_function_runs___function_id__triggered_on__id___idx", {L::FunctionId, L::TriggeredOn, L::Id}},
          {"logical_function_runs___execution_id__status___idx", {L::ExecutionId, L::Status}},
          {"logical_function_runs___transaction_id__status___idx", {L::TransactionId, L::Status}},
      });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  // Returns the current views first, then the execution, transaction and global summaries, in that
  // order.
  auto views = current::logical_function_runs::Defs().create_views();
  views.push_back({status_summary(archive::sql::rollup::executions(), L::ExecutionId), ExecutionStatusSummary::Table});
  views.push_back(
      {status_summary(archive::sql::rollup::transactions(), L::TransactionId), TransactionStatusSummary::Table});
  // The global summary reuses the executions rollup definition and has no parent column.
  views.push_back({status_summary(archive::sql::rollup::executions(), std::nullopt), "global_status_summary"});
  return views;
}

std::vector<Derived> Defs::create_db_triggers() const {
  // A run's status no longer changes once it is C, X or Y.
  std::string name = "logical_function_runs__sticky_terminals";
  std::string table(name_of(L::Table));
  std::string status(name_of(L::Status));
  // Derived holds the create statements, then the drop statements. The function is created before
  // the trigger that calls it, and the trigger is dropped before its function. Writing the same
  // terminal status back passes the check, because IS DISTINCT FROM is false for equal values.
  return {Derived{
      {fmt::format("CREATE OR REPLACE FUNCTION {0}_fn() RETURNS TRIGGER AS $$\n"
                   "BEGIN\n"
                   "  IF OLD.{2} IN ('C', 'X', 'Y') AND NEW.{2} IS DISTINCT FROM OLD.{2} THEN\n"
                   "    RAISE EXCEPTION '{1}.{2} % is sticky in terminal state', OLD.{2};\n"
                   "  END IF;\n"
                   "  RETURN NEW;\n"
                   "END;\n"
                   "$$ LANGUAGE plpgsql",
                   name, table, status),
       fmt::format("CREATE TRIGGER {0} BEFORE UPDATE OF {2} ON {1}\n"
                   "FOR EACH ROW EXECUTE FUNCTION {0}_fn()",
                   name, table, status)},
      {schema::sql::trigger::drop_trigger(name, table), schema::sql::trigger::drop_trigger_function(name)},
  }};
}

}  // namespace qv_schema::schema::archive::v4::logical_function_runs
