#pragma once
#include <string>
#include <vector>

#include "qv_schema/builder/expr.h"
#include "qv_schema/builder/query.h"
#include "qv_schema/identifier.h"
#include "qv_schema/schema/sql/rollup.h"

// The status rollup of version 4: a parent's status from its runs and its time
// span from their attempts, recomputed for every parent row.
namespace qv_schema::schema::archive::sql::rollup {

QV_COLUMN_IDENTIFIERS(Col, Id, ParentId, Status, Finished, StartedOn, EndedOn)
QV_IDENTIFIERS(Summary, "summary")
QV_IDENTIFIERS(Instants, "instants")

struct RollupDef {
  std::string parent_table;
  std::string parent_id;
  std::string parent_status;
  std::string parent_started_on;
  std::string parent_ended_on;
  std::string child_table;
  std::string child_parent_id;
  std::string child_status;
  std::string attempt_table;
  std::string attempt_parent_id;
  std::string attempt_started_on;
  std::string attempt_ended_on;
  std::vector<schema::sql::rollup::RollupRung> ladder;  // top down, the first true rung wins; never empty
  std::string default_status;                           // when no rung holds
  std::vector<std::string> terminal_statuses;           // finished when every run has one

  // count(*) FILTER (WHERE logical_runs.<child_status> IN (statuses)).
  builder::Expr count_in(const std::vector<std::string>& statuses) const;
  // COUNT(logical_runs.<child_status>): runs with a status.
  builder::Expr count_all() const;
  // One UPDATE that writes every parent row, changed or not. A parent without
  // runs gets the first All rung's status and no span.
  builder::UpdateStatement backfill() const;
};

// Executions and transactions from their logical function runs, with the
// attempts' instants.
RollupDef executions();
RollupDef transactions();

}  // namespace qv_schema::schema::archive::sql::rollup
