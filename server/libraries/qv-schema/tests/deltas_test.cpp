// The migration steps as data: which versions have one, how each ends, and the
// statements whose text must stay exactly as it is.
#include <gtest/gtest.h>

#include <algorithm>

#include "qv_schema/builder/postgres.h"
#include "qv_schema/schema/archive/v4.h"
#include "qv_schema/schema/catalogue/current.h"
#include "qv_schema/schema/deltas/deltas.h"
#include "qv_schema/schema/deltas/v4_to_v5.h"
#include "qv_schema/schema/deltas/v8_to_v9.h"
#include "qv_schema/schema/deltas/v9_to_v10.h"
#include "qv_schema/schema/render.h"

using namespace qv_schema::schema;
namespace b = qv_schema::builder;

namespace {

// An exact match on the whole statement text; a statement that only contains the text does not
// count.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

// get() is keyed by the version a step ends at. Any version outside 2..13 gives an error whose
// message names that version.
TEST(Deltas, OnlyVersions2To13HaveAStep) {
  for (std::uint64_t version : {0, 1, 14, 1000}) {
    auto step = deltas::get(version);
    ASSERT_FALSE(step.ok()) << version;
    EXPECT_EQ(step.error(), "No delta migration for version " + std::to_string(version));
  }
  for (std::uint64_t version = 2; version <= 13; ++version) {
    auto step = deltas::get(version);
    ASSERT_TRUE(step.ok()) << version;
    ASSERT_FALSE(step->up.empty());
    // Each step's last statement records its own version. Counting statements that mention
    // 'db_version' makes sure no earlier statement writes the version too.
    EXPECT_EQ(step->up.back(), render::update_db_version(version));
    // The version is recorded once, at the end.
    EXPECT_EQ(std::count_if(step->up.begin(), step->up.end(),
                            [](const auto& s) { return s.find("'db_version'") != std::string::npos; }),
              1);
  }
  // Step 7 only records the version and retires nothing.
  auto seven = deltas::get(7);
  EXPECT_EQ(seven->up, (std::vector<std::string>{render::update_db_version(7)}));
  EXPECT_TRUE(seven->retired.empty());
}

// Instead of an error, delta() turns a missing step into a DO block that raises the same message,
// so running that migration aborts. For versions 2 to 13 it hands back exactly what deltas::get
// gives.
TEST(Deltas, TheCatalogueAsksForAMissingStepWithAStatementThatFails) {
  const auto& source = catalogue::source();
  auto missing = source.delta(1);
  EXPECT_EQ(missing.up,
            (std::vector<std::string>{"DO $$ BEGIN RAISE EXCEPTION '%', 'No delta migration for version 1'; END $$"}));
  EXPECT_TRUE(missing.retired.empty());
  for (std::uint64_t version = 2; version <= 13; ++version) {
    EXPECT_EQ(source.delta(version).up, deltas::get(version)->up) << version;
    EXPECT_EQ(source.delta(version).retired, deltas::get(version)->retired) << version;
  }
}

// There is one entry for each of the 24 archived tables, with the id-like columns in column order.
TEST(Deltas, IdColumnsComeFromTheArchivedTables) {
  auto tables = deltas::v4_to_v5::id_columns();
  ASSERT_EQ(tables.size(), 24u);  // every archived table has one
  EXPECT_EQ(tables.front(), (deltas::v4_to_v5::TableIdColumns{"users", {"id", "created_by_id", "modified_by_id"}}));
  auto lfr =
      std::find_if(tables.begin(), tables.end(), [](const auto& t) { return t.table == "logical_function_runs"; });
  ASSERT_NE(lfr, tables.end());
  EXPECT_EQ(lfr->columns,
            (std::vector<std::string>{"id", "project_id", "collection_id", "execution_id", "transaction_id",
                                      "function_id", "function_version_id", "triggered_by_id", "group_id"}));
  auto step = deltas::get(5);
  // All three session columns change type in a single ALTER TABLE statement.
  EXPECT_TRUE(contains(step->up, R"(ALTER TABLE "sessions" ALTER COLUMN "access_token_id" TYPE text COLLATE "C", )"
                                 R"(ALTER COLUMN "refresh_token_id" TYPE text COLLATE "C", )"
                                 R"(ALTER COLUMN "user_id" TYPE text COLLATE "C")"));
  // The policies name project_id: dropped before the types change, created after.
  EXPECT_EQ(step->up.front(), "DROP POLICY project_isolation ON groups");
  // The step's last statement is the version update, so the policy that is created again sits
  // second to last.
  EXPECT_EQ(step->up[step->up.size() - 2],
            "CREATE POLICY across_projects ON logical_function_run_inputs TO "
            "qv_across_projects USING (true) WITH CHECK (true)");
}

// The closing UPDATE of step 4 must match with the state-table filter appended. In the raw string
// each backslash is a literal character that escapes an underscore in the LIKE pattern, and the
// 73-byte check pins that text down exactly.
TEST(Deltas, StatementsKeptExactly) {
  auto four = deltas::get(4);
  std::string tables_of_closed_functions =
      R"(UPDATE "tables" SET "valid_to" = f."closed_on" FROM (SELECT "function_id", MAX("valid_to") AS "closed_on" )"
      R"(FROM "functions" GROUP BY "function_id" HAVING MAX("valid_to") < 'infinity') AS f WHERE )"
      R"("tables"."function_id" = f."function_id" AND "tables"."valid_to" = 'infinity')";
  std::string state_tables = R"( AND "tables"."status" = 'A' AND "tables"."name" LIKE 'qv.fn\_state\_\_%')";
  EXPECT_EQ(state_tables.size(), 73u);
  EXPECT_TRUE(contains(four->up, tables_of_closed_functions + state_tables));
  EXPECT_EQ(four->retired.size(), 4u + 10u + 10u + 50u);

  // The constraint is renamed only when pg_constraint shows it exists, so the step also runs on
  // databases without it. There are seven pairs like up[0] and up[1], plus the version record: 2 ×
  // 7 + 1 statements.
  auto six = deltas::get(6);
  EXPECT_EQ(six->up[0], R"(ALTER TABLE "functions" RENAME COLUMN "defined_on" TO "valid_from")");
  EXPECT_EQ(six->up[1],
            R"(DO $$ BEGIN IF EXISTS (SELECT FROM pg_constraint WHERE conrelid = '"functions"'::regclass )"
            R"(AND conname = 'functions_defined_on_not_null') THEN ALTER TABLE "functions" RENAME CONSTRAINT )"
            R"("functions_defined_on_not_null" TO "functions_valid_from_not_null"; END IF; END $$)");
  EXPECT_EQ(six->up.size(), 2u * 7u + 1u);

  auto eight = deltas::get(8);
  // Strips the leading non-digits, drops the hyphens, turns an empty result into NULL and casts.
  // For example, 'fv-12-3' becomes '12-3', then '123', then 123, and 'abc' becomes '', then NULL.
  std::string number = R"(NULLIF(replace(regexp_replace("function_version_id", '^[^0-9]+', ''), '-', ''), '')::bigint)";
  EXPECT_TRUE(
      contains(eight->up, R"(ALTER TABLE "tables" ALTER COLUMN "function_version_id" TYPE bigint USING )" + number));
  // On logical_function_runs, the id change and the version change share one ALTER TABLE
  // statement, and an unparsable version falls back to the fixed bigint in the COALESCE.
  auto runs = std::find_if(eight->up.begin(), eight->up.end(), [](const auto& s) {
    return s.starts_with(R"(ALTER TABLE "logical_function_runs" ALTER COLUMN "id")");
  });
  ASSERT_NE(runs, eight->up.end());
  EXPECT_NE(runs->find(R"(ALTER COLUMN "function_version_id" TYPE bigint USING COALESCE()" + number +
                       ", 197001010000000001)"),
            std::string::npos)
      << *runs;

  EXPECT_EQ(b::to_sql(deltas::v8_to_v9::keeper_project()),
            R"((SELECT MIN("project_id") FROM "groups" WHERE "id" IN ('00000000000000000000000208', )"
            R"('0000000000000000000000020c', '0000000000000000000000020g')))");
  // Step 9 rewrites the ids of the three listed groups, except in the project that keeper_project
  // selects as the smallest project_id. The new id is the project's first 25 characters plus one
  // suffix character chosen per old id.
  EXPECT_TRUE(
      contains(deltas::get(9)->up,
               R"(UPDATE "groups" SET "id" = left("project_id", 25) || CASE WHEN "id" = '00000000000000000000000208' )"
               R"(THEN '4' WHEN "id" = '0000000000000000000000020c' THEN '8' WHEN "id" = '0000000000000000000000020g' )"
               R"(THEN 'c' END WHERE "id" IN ('00000000000000000000000208', '0000000000000000000000020c', )"
               R"('0000000000000000000000020g') AND "project_id" <> )" +
                   b::to_sql(deltas::v8_to_v9::keeper_project())));

  using namespace deltas::v9_to_v10;
  // floor_ms truncates the end time in UTC and converts it to epoch milliseconds. first_of keeps
  // row 1 of each partition, which is the lowest table_version_id for each combination of the key
  // columns.
  EXPECT_EQ(floor_ms("week", "reads"),
            R"((EXTRACT(EPOCH FROM date_trunc('week', "reads"."ended_on" AT TIME ZONE 'UTC')) * 1000)::bigint)");
  EXPECT_EQ(first_of("reads", {Fact::AttemptId, Fact::FromCollectionId}),
            R"(row_number() OVER (PARTITION BY "reads"."attempt_id", "reads"."from_collection_id" )"
            R"(ORDER BY "reads"."table_version_id") = 1)");
  // Step 10 is a Migration object with its own up() and retired() lists. Its third statement opens
  // with a materialized CTE.
  Migration ten;
  EXPECT_EQ(ten.up().size(), 23u);
  EXPECT_EQ(ten.retired().size(), 7u);
  EXPECT_TRUE(ten.up()[2].starts_with(R"(WITH "attempts" AS MATERIALIZED (SELECT )")) << ten.up()[2];
}

TEST(ArchivedCatalogue, TablesAsVersion4HadThem) {
  const auto& archive = archive::v4::source();
  EXPECT_EQ(archive.current_version(), 4u);
  // The archive has 27 entities but only 24 tables, so some v4 entities add no table.
  EXPECT_EQ(archive::v4::entities().size(), 27u);
  auto tables = archive.tables();
  ASSERT_EQ(tables.size(), 24u);
  for (const auto& table : tables) {
    // No identifier has a collation or is a number yet.
    EXPECT_EQ(table.find("COLLATE"), std::string::npos) << table;
    EXPECT_EQ(table.find(R"(id" bigint)"), std::string::npos) << table;
  }
  // A table that is missing gives an empty string, so the comparison below fails and prints the
  // whole expected text.
  auto find = [&](const std::string& name) {
    auto it = std::find_if(tables.begin(), tables.end(),
                           [&](const auto& t) { return t.starts_with("CREATE TABLE \"" + name + "\" "); });
    return it == tables.end() ? std::string() : *it;
  };
  EXPECT_EQ(
      find("logical_function_runs"),
      R"(CREATE TABLE "logical_function_runs" ( "id" text NOT NULL PRIMARY KEY, "project_id" text NOT NULL, )"
      R"("collection_id" text NOT NULL, "execution_id" text NOT NULL, "transaction_id" text NOT NULL, )"
      R"("function_id" text NOT NULL, "function_version_id" text NOT NULL DEFAULT '', "trigger" text NOT NULL, )"
      R"("triggered_on" timestamp with time zone NOT NULL, "triggered_by_id" text NOT NULL, "status" text NOT NULL, )"
      R"("group_id" text NOT NULL, FOREIGN KEY ("collection_id") REFERENCES "collections" ("id") ON DELETE RESTRICT )"
      R"(ON UPDATE RESTRICT, FOREIGN KEY ("project_id", "group_id") REFERENCES "groups" ("project_id", "id") )"
      R"(ON DELETE RESTRICT ON UPDATE RESTRICT, FOREIGN KEY ("execution_id") REFERENCES "executions" ("id") )"
      R"(ON DELETE RESTRICT ON UPDATE RESTRICT, FOREIGN KEY ("transaction_id") REFERENCES "transactions" ("id") )"
      R"(ON DELETE RESTRICT ON UPDATE RESTRICT ))");
  // Groups and connections are identified within their project.
  for (const auto* name : {"groups", "connections"}) {
    auto table = find(name);
    // The first "id" in the table text is a plain NOT NULL column with no inline primary key. The
    // key is composite and declared further down.
    EXPECT_EQ(table.find(R"("id" text NOT NULL,)"), table.find(R"("id")")) << table;
    EXPECT_NE(table.find(R"(PRIMARY KEY ("project_id", "id"))"), std::string::npos) << table;
  }
  EXPECT_EQ(archive.rls().size(), 18u * 5u);
}
