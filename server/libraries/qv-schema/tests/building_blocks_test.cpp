// The SQL building blocks of the catalogue, text by text.
#include <gtest/gtest.h>

#include "qv_schema/builder/postgres.h"
#include "qv_schema/schema/render.h"
#include "qv_schema/schema/sql/columns.h"
#include "qv_schema/schema/sql/partial_index.h"
#include "qv_schema/schema/sql/scd2.h"
#include "qv_schema/schema/sql/statistics.h"
#include "qv_schema/schema/sql/view.h"

using namespace qv_schema;
using namespace qv_schema::schema;
namespace b = qv_schema::builder;

namespace {

// Users renders as the table "users" with the columns "id", "name" and "created_by_id".
// CreatedByUser has only a table name, and the Expressions test uses it as the alias under which
// the creating user's row is read.
QV_IDENTIFIERS(Users, "users", Id, Name, CreatedById)
QV_IDENTIFIERS(CreatedByUser, "created_by_user")

}  // namespace

// The version is written as a quoted text literal. The second case is the largest 64-bit unsigned
// value, and it must come out as all twenty digits, with no sign and no exponent.
TEST(BuildingBlocks, UpdateDbVersion) {
  EXPECT_EQ(render::update_db_version(13), "UPDATE plomtrix_system SET value = '13' WHERE name = 'db_version'");
  EXPECT_EQ(render::update_db_version(18446744073709551615ull),
            "UPDATE plomtrix_system SET value = '18446744073709551615' WHERE name = 'db_version'");
}

TEST(BuildingBlocks, ColumnShapes) {
  b::TableCreateStatement t("t");
  t.column(sql::id_column("id").not_null().primary_key())
      .column(sql::logical_id_column("run_id").null())
      .column(sql::id_column("user_id").null());
  // Constraints come before the collation in the rendered column. Text ids carry COLLATE "C",
  // while the bigint logical id gets no collation at all.
  EXPECT_EQ(render::render_schema(t),
            R"(CREATE TABLE "t" ( "id" text NOT NULL PRIMARY KEY COLLATE "C", "run_id" bigint NULL, )"
            R"("user_id" text NULL COLLATE "C" ))");
}

TEST(BuildingBlocks, Expressions) {
  // The identifier overload takes the name's table, the name column and an id column that brings
  // its own table (Users). The string overload takes all four texts. Both give the bracketed id
  // when the joined name is NULL, and neither quotes its identifiers.
  EXPECT_EQ(b::to_sql(render::name_or_id(CreatedByUser::Table, Users::Name, Users::CreatedById)),
            "COALESCE(created_by_user.name, '[' || users.created_by_id || ']')");
  EXPECT_EQ(b::to_sql(render::name_or_id("users", "name", "runs", "triggered_by_id")),
            "COALESCE(users.name, '[' || runs.triggered_by_id || ']')");
  // An aggregate over no rows gives NULL, so the COALESCE makes an empty group read as an empty
  // JSON object.
  EXPECT_EQ(b::to_sql(render::json_object_agg()),
            "COALESCE(jsonb_object_agg(inner_fr.status, inner_fr.count), '{}'::jsonb)");
  EXPECT_EQ(b::to_sql(sql::scd2::open_interval("valid_to")), R"("valid_to" = 'infinity'::timestamptz)");
}

// render_query writes each value as a literal where a placeholder would otherwise go. values()
// must succeed before the statement is rendered.
TEST(BuildingBlocks, RenderQueryWritesValuesInline) {
  b::InsertStatement insert("plomtrix_system");
  insert.columns({"name", "value"});
  ASSERT_TRUE(insert.values({b::val("plomtrix_version"), b::val("2")}));
  EXPECT_EQ(render::render_query(insert),
            R"(INSERT INTO "plomtrix_system" ("name", "value") VALUES ('plomtrix_version', '2'))");
}

// Each definition's derived() pairs its create scripts with the drop scripts that undo them. The
// view is created with security_invoker, so it runs with the caller's rights and row-level
// security. The view name stays unquoted, and the partial index's condition is copied verbatim.
TEST(BuildingBlocks, ViewStatisticsAndPartialIndex) {
  b::SelectStatement query;
  query.column(b::asterisk("users")).from(b::table("users")).and_where(b::col("users", "name").ne(b::val("x")));
  sql::view::ViewDef view{query, "users__named"};
  EXPECT_EQ(
      view.derived(),
      (Derived{
          {R"(CREATE VIEW users__named WITH (security_invoker = true) AS SELECT "users".* FROM "users" WHERE "users"."name" <> 'x')"},
          {"DROP VIEW IF EXISTS users__named"}}));

  sql::statistics::StatisticsDef stats{{"side", "edge_kind"}, "metrics_facts", "metrics_facts___grouping___stx"};
  EXPECT_EQ(
      stats.derived(),
      (Derived{
          {R"(CREATE STATISTICS "metrics_facts___grouping___stx" (ndistinct) ON "side", "edge_kind" FROM "metrics_facts")"},
          {R"(DROP STATISTICS IF EXISTS "metrics_facts___grouping___stx")"}}));

  sql::partial_index::PartialIndexDef index{"t___a__b___idx", "t", {"a", "b"}, "a IS NOT NULL"};
  EXPECT_EQ(index.derived(), (Derived{{R"(CREATE INDEX "t___a__b___idx" ON "t" ("a", "b") WHERE a IS NOT NULL)"},
                                      {R"(DROP INDEX IF EXISTS "t___a__b___idx")"}}));
}
