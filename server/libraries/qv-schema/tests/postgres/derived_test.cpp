// Views, statistics, partial indexes, the rollup backfill and an install
// script at work on the test server.
#include <gtest/gtest.h>

#include "qv_database/connection.h"
#include "qv_schema/builder/postgres.h"
#include "qv_schema/schema/compose/compose.h"
#include "qv_schema/schema/render.h"
#include "qv_schema/schema/sql/columns.h"
#include "qv_schema/schema/sql/partial_index.h"
#include "qv_schema/schema/sql/rollup.h"
#include "qv_schema/schema/sql/scd2.h"
#include "qv_schema/schema/sql/statistics.h"
#include "qv_schema/schema/sql/trigger.h"
#include "qv_schema/schema/sql/view.h"
#include "rollup_definition.h"
#include "test_database.h"

using namespace qv_test;
using namespace qv_schema::schema;
namespace b = qv_schema::builder;

namespace {

// Plain fixture over PostgresTest, shared by the views/statistics/partial-index test and the
// install-script test below.
class Derivations : public PostgresTest {};

// Executes the statements as one batch and fails on the first error with its text. The ASSERT
// returns only from this helper, so the calling test keeps running after a failed batch.
void run(Connection& c, const std::vector<std::string>& texts) {
  auto done = qv_database::connection::execute_batch(c, texts);
  ASSERT_TRUE(done.ok()) << done.error().to_string();
}

}  // namespace

TEST_F(Derivations, ViewsStatisticsAndPartialIndexesCreateAndDropCleanly) {
  auto c = connect();
  // Bob's creator id '9' has no matching user, and only ann's valid_to is 'infinity', so only ann
  // is an open row for the partial index.
  must(c, "CREATE TABLE users (id text, name text, created_by_id text, valid_to timestamptz)");
  must(c, "INSERT INTO users VALUES ('1', 'ann', '1', 'infinity'), ('2', 'bob', '9', now())");
  // Self-join through the alias created_by_user: where the join finds a creator, name_or_id yields
  // that name, and otherwise the bracketed id, as the expectation below shows.
  b::SelectStatement query;
  query.column(b::col("users", "id"))
      .expr_as(render::name_or_id("created_by_user", "name", "users", "created_by_id"), "created_by")
      .from(b::table("users"))
      .left_join(b::table_as("users", "created_by_user"),
                 b::col("created_by_user", "id").eq(b::col("users", "created_by_id")));
  // Each Derived carries its own create_scripts and drop_scripts, which the loop runs in list
  // order.
  std::vector<Derived> objects = {
      sql::view::ViewDef{query, "users__with_names"}.derived(),
      sql::statistics::StatisticsDef{{"id", "name"}, "users", "users___grouping___stx"}.derived(),
      sql::partial_index::PartialIndexDef{
          "users___name___current_idx", "users", {"name"}, b::to_sql(sql::scd2::open_interval("valid_to"))}
          .derived(),
  };
  // A second round creates everything again after the drops, so any leftover from a drop would
  // make the second round's creates fail.
  for (int round = 0; round < 2; ++round) {
    for (const auto& d : objects) run(c, d.create_scripts);
    // Row 1 joins creator '1' and shows "ann"; row 2 finds no user '9' and falls back to "[9]".
    EXPECT_EQ(column_of(c, "SELECT created_by FROM users__with_names ORDER BY id"),
              (std::vector<std::string>{"ann", "[9]"}));
    // The view must be created with the security_invoker reloption, so it reads the table with the
    // querying role's rights.
    EXPECT_EQ(
        scalar(c, "SELECT array_to_string(reloptions, ',') FROM pg_class WHERE oid = 'users__with_names'::regclass"),
        "security_invoker=true");
    // "{d}" means only n-distinct statistics over (id, name) were requested.
    EXPECT_EQ(scalar(c,
                     "SELECT stxkind::text FROM pg_statistic_ext WHERE stxname = 'users___grouping___stx' "
                     "AND stxnamespace = current_schema()::regnamespace"),
              "{d}");
    // open_interval renders as the valid_to = 'infinity' predicate, and Postgres reports the index
    // schema-qualified, hence schema() in the expected text.
    EXPECT_EQ(scalar(c,
                     "SELECT indexdef FROM pg_indexes WHERE indexname = 'users___name___current_idx' "
                     "AND schemaname = current_schema()"),
              fmt::format("CREATE INDEX users___name___current_idx ON {}.users USING btree (name) WHERE "
                          "(valid_to = 'infinity'::timestamp with time zone)",
                          schema()));
    // Drops succeed, and succeed again when the objects are gone.
    for (int twice = 0; twice < 2; ++twice)
      for (const auto& d : objects) run(c, d.drop_scripts);
    // After the drops only the users table is left in the schema: the view and index are gone, and
    // extended statistics never have a pg_class row.
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM pg_class WHERE relnamespace = current_schema()::regnamespace"), "1");
  }
}

namespace {

// Gives each test executions as parents, runs as status-bearing children and attempts as timed
// rows, all keyed to executions by execution_id.
class Rollup : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    c_ = std::make_unique<Connection>(connect());
    run(*c_,
        {"CREATE TABLE executions (id bigint PRIMARY KEY, status text, started_on timestamptz, ended_on timestamptz)",
         "CREATE TABLE runs (id bigint PRIMARY KEY, execution_id bigint, status text, "
         "triggered_on timestamptz, finished_on timestamptz)",
         "CREATE TABLE attempts (id bigint PRIMARY KEY, execution_id bigint, started_on timestamptz, "
         "ended_on timestamptz)"});
  }

  // Rebuilt on each call, so a test can alter its copy without touching the others.
  static sql::rollup::RollupDef def() { return executions_rollup("runs", "attempts"); }

  // Returns the UPDATE's affected-row count, which is the number of parents whose values the
  // backfill changed.
  std::uint64_t backfill(const sql::rollup::RollupDef& d) {
    auto result = must(*c_, render::render_query(d.backfill()));
    return result.rows_affected();
  }

  // One line per execution: "id status start end", with instants as whole epoch seconds and '-'
  // for NULL.
  std::vector<std::string> parents() {
    return column_of(*c_,
                     "SELECT id || ' ' || coalesce(status, '-') || ' ' || "
                     "coalesce(extract(epoch FROM started_on)::bigint::text, '-') || ' ' || "
                     "coalesce(extract(epoch FROM ended_on)::bigint::text, '-') FROM executions ORDER BY id");
  }

  std::unique_ptr<Connection> c_;
};

}  // namespace

// Checks status and instants per case, then that a rerun writes nothing and that one child change
// rewrites only its parent.
TEST_F(Rollup, BackfillComputesParentsFromChildrenAndAttempts) {
  run(*c_, {"INSERT INTO executions (id) VALUES (1), (2), (3), (4), (5)",
            // 1: all done; 2: done and failed; 3: one still running; 4: no children; 5: no rung holds
            "INSERT INTO runs (id, execution_id, status) VALUES (1, 1, 'D'), (2, 1, 'D'), (3, 2, 'D'), (4, 2, 'F'), "
            "(5, 3, 'D'), (6, 3, 'R'), (7, 5, 'S'), (8, 5, 'D')",
            "INSERT INTO attempts VALUES (1, 1, to_timestamp(10), to_timestamp(20)), (2, 1, to_timestamp(15), "
            "to_timestamp(30)), "
            "(3, 2, to_timestamp(5), to_timestamp(50)), (4, 3, to_timestamp(7), to_timestamp(8)), "
            "(5, 3, to_timestamp(9), NULL)"});
  // All five rows start with NULL status, so each one changes. Example for 1: both runs are D, so
  // its status is D; attempts span 10-20 and 15-30, giving MIN start 10 and MAX end 30.
  EXPECT_EQ(backfill(def()), 5u);
  // A parent without children meets every All rung (0 = 0) and is never finished.
  EXPECT_EQ(parents(), (std::vector<std::string>{"1 D 10 30", "2 F 5 50", "3 R 7 -", "4 D - -", "5 S - -"}));
  // Only rows whose values change are written.
  EXPECT_EQ(backfill(def()), 0u);
  // Execution 3's last running child finishes, so it now meets the all-done rung.
  must(*c_, "UPDATE runs SET status = 'D' WHERE id = 6");
  // Only execution 3 changes: its status becomes D and its end becomes MAX(8, NULL) = 8.
  EXPECT_EQ(backfill(def()), 1u);
  EXPECT_EQ(parents()[2], "3 D 7 8");  // MAX skips the attempt without an end
}

// Pointing the child instants at runs' own columns makes the attempts table irrelevant: its
// 100-200 attempt never shows.
TEST_F(Rollup, BackfillFromTheChildrensOwnInstants) {
  auto d = def();
  d.child_started_on = "triggered_on";
  d.child_ended_on = "finished_on";
  run(*c_, {"INSERT INTO executions (id, status) VALUES (1, 'S'), (2, 'S')",
            "INSERT INTO runs VALUES (1, 1, 'D', to_timestamp(3), to_timestamp(4)), (2, 1, 'F', to_timestamp(1), "
            "to_timestamp(9)), "
            "(3, 2, 'R', to_timestamp(2), NULL)",
            "INSERT INTO attempts VALUES (1, 1, to_timestamp(100), to_timestamp(200))"});
  // Both parents start as 'S' and end with a different status, so both rows are written.
  EXPECT_EQ(backfill(d), 2u);
  // For 1: runs D(3-4) and F(1-9) give F, MIN start 1 and MAX end 9. Execution 2's only run is R
  // without an end, so it has no end.
  EXPECT_EQ(parents(), (std::vector<std::string>{"1 F 1 9", "2 R 2 -"}));
}

namespace {

// Yields the Things::Table name and the column identifiers that the entity below uses.
QV_IDENTIFIERS(Things, "things", Id, ProjectId, Name, ValidTo)

class ThingsEntity : public compose::Entity {
 public:
  std::vector<b::TableCreateStatement> create_tables() const override {
    b::TableCreateStatement t(Things::Table);
    t.column(sql::id_column(Things::Id).not_null().primary_key())
        .column(sql::id_column(Things::ProjectId).not_null())
        .column(b::ColumnDef(Things::Name).text().not_null())
        .column(b::ColumnDef(Things::ValidTo).timestamp_with_time_zone().not_null());
    return {t};
  }
  // Uniqueness of name holds only among open rows (valid_to at infinity), so closed history rows
  // may repeat a name.
  std::vector<b::IndexCreateStatement> create_indices() const override {
    return {b::IndexCreateStatement()
                .name("things___name___current_uidx")
                .table(Things::Table)
                .unique()
                .column(Things::Name)
                .where(sql::scd2::open_interval(Things::ValidTo))};
  }
  std::vector<sql::view::ViewDef> create_views() const override {
    b::SelectStatement q;
    q.column(b::asterisk(Things::Table)).from(b::table(Things::Table));
    return {{q, "things__all"}};
  }
  // Allows name to move only from "a" to "b"; any other change is refused with the message checked
  // at the end of the test.
  std::vector<Derived> create_db_triggers() const override {
    return {sql::trigger::TransitionsTriggerDef{"things__transitions", Things::Table, Things::Name,
                                                std::vector<sql::trigger::StatusPair>{{"a", "b"}}}
                .derived()};
  }
  std::vector<b::InsertStatement> seeds() const override {
    b::InsertStatement insert(Things::Table);
    insert.columns({Things::Id, Things::ProjectId, Things::Name, Things::ValidTo});
    // The C++ literal holds a\'b, so the insert must keep both the backslash and the quote intact.
    // 'infinity' goes in as raw SQL so the seeded row is open.
    EXPECT_TRUE(insert.values({b::val("1"), b::val("p1"), b::val("a\\'b"), b::custom("'infinity'")}));
    return {insert};
  }
};

// Single-entity, version-1 schema source. Every list comes from composing the entity, and there is
// no delta to migrate.
class ThingsSource : public SchemaSource {
 public:
  compose::Entities entities = {std::make_shared<ThingsEntity>()};
  std::uint64_t current_version() const override { return 1; }
  std::vector<std::string> tables() const override { return compose::tables(entities); }
  std::vector<Derived> triggers() const override { return compose::triggers(entities); }
  std::vector<Derived> views() const override { return compose::views(entities); }
  std::vector<Derived> indexes() const override { return compose::indexes(entities); }
  std::vector<Derived> statistics() const override { return compose::statistics(entities); }
  std::vector<std::string> seeds() const override { return compose::seeds(entities); }
  // Row security is set for the things table only, yielding the two policies checked below.
  std::vector<std::string> rls() const override { return compose::rls({Things::Table}); }
  Delta delta(std::uint64_t) const override { return {}; }
};

}  // namespace

TEST_F(Derivations, AnInstallScriptBuildsItsCatalogueInOneTransaction) {
  auto c = connect();
  // The group role of the across-projects policy exists once per server.
  must(c,
       "DO $$ BEGIN CREATE ROLE qv_across_projects NOLOGIN; "
       "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$");
  ThingsSource source;
  // BEGIN and COMMIT wrap the whole install script, so the catalogue is built in one transaction.
  must(c, "BEGIN");
  run(c, install_script(source));
  must(c, "COMMIT");
  // The view returns the seeded name byte for byte, which proves the seed's escaping.
  EXPECT_EQ(scalar(c, "SELECT name FROM things__all"), "a\\'b");
  // "t" only when row security is both enabled and forced, so it also binds the table's owner.
  EXPECT_EQ(scalar(c, "SELECT relrowsecurity AND relforcerowsecurity FROM pg_class WHERE oid = 'things'::regclass"),
            "t");
  EXPECT_EQ(column_of(c, "SELECT polname FROM pg_policy WHERE polrelid = 'things'::regclass ORDER BY polname"),
            (std::vector<std::string>{"across_projects", "project_isolation"}));

  // Around a migration every derived object is dropped and made again.
  auto scripts = derived_scripts(source);
  must(c, "BEGIN");
  run(c, scripts.drop);
  // After the drops only the primary key index remains, so the partial unique index counts as
  // derived while the table does not.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pg_indexes WHERE tablename = 'things' AND schemaname = current_schema()"),
            "1");  // the primary key
  run(c, scripts.create);
  must(c, "COMMIT");
  // Recreation brings back the partial unique index beside the primary key.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pg_indexes WHERE tablename = 'things' AND schemaname = current_schema()"),
            "2");
  // The seeded name a\'b is not in the allowed a→b pair, so the transitions trigger refuses the
  // update.
  EXPECT_EQ(refused(c, "UPDATE things SET name = 'c'").message, "things.name cannot move from a\\'b to c");
}
