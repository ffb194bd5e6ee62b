/*
 * Checks the SQL that a RollupDef renders for the executions rollup over logical_function_runs and
 * physical_function_runs: the filtered counts its ladder compares, the backfill UPDATE that
 * recomputes each execution's status and span in one statement, and how the span's source changes
 * when children carry their own instants. The ladder's arms become CASE branches in their order,
 * so reordering them changes which status wins.
 */
#include <gtest/gtest.h>

#include "qv_schema/builder/postgres.h"
#include "qv_schema/schema/render.h"
#include "qv_schema/schema/sql/rollup.h"
#include "rollup_definition.h"

using namespace qv_schema::schema::sql::rollup;
namespace b = qv_schema::builder;

namespace {

RollupDef runs_of_executions() { return executions_rollup("logical_function_runs", "physical_function_runs"); }

}  // namespace

TEST(Rollup, CountsOverTheChildren) {
  auto def = runs_of_executions();
  // count_in filters by status over the "children" alias, while count_all counts non-null child
  // statuses; a parent that the LEFT JOIN gives no runs thus has a count_all of 0.
  EXPECT_EQ(b::to_sql(def.count_in({"D", "F"})), R"(count(*) FILTER (WHERE "children"."status" IN ('D', 'F')))");
  EXPECT_EQ(b::to_sql(def.count_all()), R"(COUNT("children"."status"))");
}

TEST(Rollup, BackfillFromAttemptInstants) {
  auto text = qv_schema::schema::render::render_query(runs_of_executions().backfill());
  std::string in_d = R"(count(*) FILTER (WHERE "children"."status" IN ('D')))";
  std::string in_df = R"(count(*) FILTER (WHERE "children"."status" IN ('D', 'F')))";
  std::string all = R"(COUNT("children"."status"))";
  std::string ended = R"(CASE WHEN "summary"."finished" THEN "summary"."ended_on" END)";
  // Traced: all runs D gives D; all D or F with at least one F gives F; any R gives R; else S. A
  // parent without runs has count(*) 1 from its null row but 0 terminal runs, so it is not
  // finished and ended_on stays null. The IS DISTINCT FROM tests leave rows that would not change
  // untouched.
  EXPECT_EQ(
      text,
      R"(UPDATE "executions" AS "target" SET "status" = "summary"."status", "started_on" = "summary"."started_on", )"
      R"("ended_on" = )" +
          ended + R"( FROM (SELECT "parents"."id" AS "id", CASE WHEN )" + in_d + " = " + all +
          R"( THEN 'D' )"
          R"(WHEN )" +
          in_df + " = " + all +
          R"( AND count(*) FILTER (WHERE "children"."status" IN ('F')) > 0 THEN 'F' )"
          R"(WHEN count(*) FILTER (WHERE "children"."status" IN ('R')) > 0 THEN 'R' ELSE 'S' END AS "status", )"
          R"(count(*) = )" +
          in_df +
          R"( AS "finished", MIN("instants"."started_on") AS "started_on", )"
          R"(MAX("instants"."ended_on") AS "ended_on" )"
          R"(FROM "executions" AS "parents" LEFT JOIN "logical_function_runs" AS "children" ON "children"."execution_id" = "parents"."id" )"
          R"(LEFT JOIN (SELECT "physical_runs"."execution_id" AS "parent_id", MIN("physical_runs"."started_on") AS "started_on", )"
          R"(MAX("physical_runs"."ended_on") AS "ended_on" FROM "physical_function_runs" AS "physical_runs" )"
          R"(GROUP BY "physical_runs"."execution_id") AS "instants" ON "instants"."parent_id" = "parents"."id" )"
          R"(GROUP BY "parents"."id") AS "summary" )"
          R"(WHERE "target"."id" = "summary"."id" AND ("target"."status" IS DISTINCT FROM "summary"."status" )"
          R"(OR "target"."started_on" IS DISTINCT FROM "summary"."started_on" OR "target"."ended_on" IS DISTINCT FROM )" +
          ended + ")");
}

TEST(Rollup, BackfillFromChildInstantsNeedsNoAttempts) {
  auto def = runs_of_executions();
  // With both child instant columns set, the span is taken from the runs themselves and the
  // attempt subquery is dropped.
  def.child_started_on = "triggered_on";
  def.child_ended_on = "ended_on";
  auto text = qv_schema::schema::render::render_query(def.backfill());
  EXPECT_NE(text.find(R"(MIN("children"."triggered_on") AS "started_on", MAX("children"."ended_on") AS "ended_on")"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("instants"), std::string::npos) << text;
}

TEST(RollupDeathTest, ALadderHasAtLeastOneArm) {
  auto def = runs_of_executions();
  def.ladder.clear();
  // backfill aborts rather than rendering a CASE with no WHEN arm.
  EXPECT_DEATH((void)def.backfill(), "a ladder has at least one arm");
}
