#pragma once
#include <string>

#include "qv_schema/schema/sql/rollup.h"

// A rollup of executions from their runs, with attempts for the instants:
// done when all runs are done, failed when all ended and one failed, running
// while one runs, else S.
inline qv_schema::schema::sql::rollup::RollupDef executions_rollup(std::string child_table, std::string attempt_table) {
  using namespace qv_schema::schema::sql::rollup;
  RollupDef def;
  def.parent_table = "executions";
  def.parent_id = "id";
  def.parent_status = "status";
  def.parent_started_on = "started_on";
  def.parent_ended_on = "ended_on";
  def.child_table = std::move(child_table);
  def.child_parent_id = "execution_id";
  def.child_status = "status";
  def.attempt_table = std::move(attempt_table);
  def.attempt_parent_id = "execution_id";
  def.attempt_started_on = "started_on";
  def.attempt_ended_on = "ended_on";
  def.ladder = {All{{"D"}, "D"}, AllAndAny{{"D", "F"}, {"F"}, "F"}, Any{{"R"}, "R"}};
  def.default_status = "S";
  def.terminal_statuses = {"D", "F"};
  return def;
}
