#pragma once
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv_schema/builder/expr.h"
#include "qv_schema/builder/query.h"
#include "qv_schema/identifier.h"

// Status rollups: a parent row's status and time span computed from its
// children, and the statement that recomputes every parent.
namespace qv_schema::schema::sql::rollup {

// The column roles of a rollup summary.
QV_COLUMN_IDENTIFIERS(Col, Id, ParentId, Status, Finished, StartedOn, EndedOn)
QV_IDENTIFIERS(Summary, "summary")
QV_IDENTIFIERS(Parents, "parents")
QV_IDENTIFIERS(AttemptInstants, "instants")

// Every child's status is one of `statuses`.
struct All {
  std::vector<std::string> statuses;
  std::string result;
};
// Every child's status is one of `statuses` and at least one is one of `others`.
struct AllAndAny {
  std::vector<std::string> statuses;
  std::vector<std::string> others;
  std::string result;
};
// At least one child's status is one of `statuses`.
struct Any {
  std::vector<std::string> statuses;
  std::string result;
};
using RollupRung = std::variant<All, AllAndAny, Any>;

// The ladder as CASE WHEN <rung> THEN <result> ... ELSE <default_status> END,
// the rungs' conditions built from `count_in` (children whose status is in a
// list) and `count_all` (children with a status).
builder::Expr ladder_status(const std::vector<RollupRung>& ladder, const std::string& default_status,
                            const std::function<builder::Expr(const std::vector<std::string>&)>& count_in,
                            const builder::Expr& count_all);

struct RollupDef {
  std::string parent_table;
  std::string parent_id;
  std::string parent_status;
  std::string parent_started_on;
  std::string parent_ended_on;
  std::string child_table;
  std::string child_parent_id;
  std::string child_status;
  // Attempts whose instants stand in for the children's when the children carry none.
  std::string attempt_table;
  std::string attempt_parent_id;
  std::string attempt_started_on;
  std::string attempt_ended_on;
  std::optional<std::string> child_started_on;
  std::optional<std::string> child_ended_on;
  std::vector<RollupRung> ladder;              // top down, the first true rung wins; never empty
  std::string default_status;                  // when no rung holds
  std::vector<std::string> terminal_statuses;  // finished when every child has one

  // count(*) FILTER (WHERE children.<child_status> IN (statuses)).
  builder::Expr count_in(const std::vector<std::string>& statuses) const;
  // COUNT(children.<child_status>): children with a status.
  builder::Expr count_all() const;
  // One UPDATE that recomputes every parent and writes only the rows that change.
  builder::UpdateStatement backfill() const;
};

}  // namespace qv_schema::schema::sql::rollup
