// The trigger definitions at work on the test server.
#include <gtest/gtest.h>

#include <thread>

#include "qv_database/connection.h"
#include "qv_schema/schema/sql/trigger.h"
#include "test_database.h"

using namespace qv_test;
using namespace qv_schema::schema;
using namespace qv_schema::schema::sql::trigger;
using qv_schema::builder::Values;

namespace {

// ASSERT inside a void helper only returns from the helper, so a failing create script fails the
// test but lets its body carry on.
void create(Connection& c, const Derived& d) {
  auto done = qv_database::connection::execute_batch(c, d.create_scripts);
  ASSERT_TRUE(done.ok()) << done.error().to_string();
}

// id, valid_from, valid_to of every version of a key, by id; instants as epoch seconds.
std::vector<std::string> versions(Connection& c, const std::string& key) {
  // An infinite valid_to needs its own branch: its epoch would not cast to bigint.
  return column_of(c,
                   "SELECT id || ' ' || extract(epoch FROM valid_from)::bigint || ' ' || "
                   "CASE WHEN valid_to = 'infinity' THEN 'inf' ELSE extract(epoch FROM valid_to)::bigint::text END "
                   "FROM versions WHERE key = $1 ORDER BY id",
                   {key});
}

class VersionedTable : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    c_ = std::make_unique<Connection>(connect());
    must(*c_,
         "CREATE TABLE versions (id bigint PRIMARY KEY, key text NOT NULL, "
         "valid_from timestamptz NOT NULL, valid_to timestamptz NOT NULL)");
  }

  // to defaults to epoch 0; the close trigger replaces valid_to on insert anyway, and for the
  // pending trigger 0 differs from any nonzero from, so such a row is not pending.
  void insert(Connection& c, int id, const std::string& key, int from, int to = 0) {
    must(c, "INSERT INTO versions VALUES ($1, $2, to_timestamp($3), to_timestamp($4))", {id, key, from, to});
  }

  // The arguments are the trigger name, table, key column, start and end columns and id column;
  // the id orders versions with equal starts.
  Scd2TriggerDef close_def() { return {"versions__scd2_close", "versions", "key", "valid_from", "valid_to", "id"}; }

  std::unique_ptr<Connection> c_;
};

}  // namespace

TEST_F(VersionedTable, ANewVersionClosesTheEarlierOnes) {
  create(*c_, close_def().derived());
  insert(*c_, 1, "k", 10, 99);  // the valid_to given is replaced
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 10 inf"}));
  insert(*c_, 2, "k", 20);
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 10 20", "2 20 inf"}));
  // Out of order: ends where its successor begins and closes its predecessor.
  insert(*c_, 3, "k", 15);
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 10 15", "2 20 inf", "3 15 20"}));
  // Equal starts are ordered by id.
  insert(*c_, 4, "k", 20);
  // Versions 2 and 4 both start at 20; the higher id wins, leaving 2 with the empty interval
  // 20–20.
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 10 15", "2 20 20", "3 15 20", "4 20 inf"}));
  // Versions of another key neither close nor are closed by k's.
  insert(*c_, 5, "other", 12);
  EXPECT_EQ(versions(*c_, "other"), (std::vector<std::string>{"5 12 inf"}));
  EXPECT_EQ(versions(*c_, "k").back(), "4 20 inf");
}

TEST_F(VersionedTable, WritersOfOneKeyAreSerialised) {
  create(*c_, close_def().derived());
  // Advisory locks are server-wide: a key of its own keeps parallel tests apart.
  const std::string k = schema();
  insert(*c_, 1, k, 10);
  auto first = connect();
  auto second = connect();
  must(first, "BEGIN");
  // first keeps its transaction open, so the lock it took for k is held until its COMMIT.
  insert(first, 2, k, 20);
  // A writer of another key is not held up.
  insert(*c_, 9, "other", 20);
  // The second insert runs on its own thread because it blocks until first commits.
  std::thread writer([&] { insert(second, 3, k, 30); });
  // The second writer waits on the first one's advisory lock ...
  while (scalar(*c_, "SELECT count(*) FROM pg_stat_activity WHERE pid = $1 AND wait_event = 'advisory'",
                {second.backend_pid()}) != "1") {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Neither blocked nor uncommitted versions are visible yet, so version 1 is still current.
  EXPECT_EQ(versions(*c_, k), (std::vector<std::string>{"1 10 inf"}));
  must(first, "COMMIT");
  writer.join();
  // ... and then sees its version: one current version, contiguous intervals.
  EXPECT_EQ(versions(*c_, k), (std::vector<std::string>{"1 10 20", "2 20 30", "3 30 inf"}));
}

TEST_F(VersionedTable, APendingVersionTakesEffectWhenSettled) {
  Scd2PendingTriggerDef pending{close_def()};
  create(*c_, pending.derived());
  insert(*c_, 1, "k", 10, 10);  // an empty interval is pending: inserted as it is
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 10 10"}));
  // Moving valid_from off valid_to settles the version, and the trigger opens it to infinity.
  must(*c_, "UPDATE versions SET valid_from = to_timestamp(11) WHERE id = 1");
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 11 inf"}));
  insert(*c_, 2, "k", 20, 20);
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 11 inf", "2 20 20"}));
  // A later version search ignores pending versions.
  insert(*c_, 3, "k", 15);
  // Version 3 closes 1 at 15 and stays current although pending version 2 starts later, at 20.
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 11 15", "2 20 20", "3 15 inf"}));
  must(*c_, "UPDATE versions SET valid_from = to_timestamp(30) WHERE id = 2");
  // Settling version 2 at 30 runs the close step: version 3, before it, now ends at 30.
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 11 15", "2 30 inf", "3 15 30"}));
  // Moving a settled version does not run the close function again.
  must(*c_, "UPDATE versions SET valid_from = to_timestamp(40) WHERE id = 2");
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 11 15", "2 40 inf", "3 15 30"}));
  // The drop scripts remove the triggers from versions, leaving none.
  auto drop = qv_database::connection::execute_batch(*c_, pending.derived().drop_scripts);
  ASSERT_TRUE(drop.ok());
  EXPECT_EQ(scalar(*c_, "SELECT count(*) FROM pg_trigger WHERE tgrelid = 'versions'::regclass"), "0");
}

TEST_F(VersionedTable, InsertOnlyRefusesUpdatesAndDeletes) {
  // valid_to is not listed, so it alone may change; deletes are refused as well.
  ImmutableColumnsTriggerDef def{"versions__immutable", {"id", "key", "valid_from"}, "versions"};
  create(*c_, def.derived());
  insert(*c_, 1, "k", 10, 20);
  for (const char* sql : {"UPDATE versions SET key = 'x'", "UPDATE versions SET valid_from = now()",
                          "UPDATE versions SET id = 2, valid_to = now()", "DELETE FROM versions"}) {
    auto error = refused(*c_, sql);
    // P0001 is the SQLSTATE PL/pgSQL gives RAISE EXCEPTION without an explicit code.
    EXPECT_EQ(error.sqlstate, "P0001") << sql;
    EXPECT_EQ(error.message, "versions is insert-only") << sql;
  }
  must(*c_, "UPDATE versions SET valid_to = to_timestamp(30)");
  EXPECT_EQ(versions(*c_, "k"), (std::vector<std::string>{"1 10 30"}));
}

TEST_F(VersionedTable, StatusMovesFollowTheWhitelist) {
  must(*c_, "CREATE TABLE runs (id integer PRIMARY KEY, kind text NOT NULL, status text NOT NULL, note text)");
  // Each pair is an allowed move from its first status to its second.
  create(*c_, TransitionsTriggerDef{"runs__transitions", "runs", "status",
                                    std::vector<StatusPair>{{"S", "RR"}, {"RR", "R"}, {"R", "D"}}}
                  .derived());
  must(*c_, "INSERT INTO runs VALUES (1, 'F', 'S', NULL)");
  struct Case {
    const char* to;
    bool allowed;
  };
  // Traced from S: RR allowed, RR again allowed because the status does not change, back to S
  // refused, RR to D refused as no pair names it, then R and D allowed, and D to R refused.
  const Case moves[] = {{"RR", true}, {"RR", true}, {"S", false}, {"D", false}, {"R", true}, {"D", true}, {"R", false}};
  for (const auto& m : moves) {
    // The current status is read before each update so the expected refusal message can name it.
    std::string from = scalar(*c_, "SELECT status FROM runs");
    auto result = c_->query("UPDATE runs SET status = $1", {m.to});
    EXPECT_EQ(result.ok(), m.allowed) << from << " -> " << m.to;
    if (!result.ok()) {
      EXPECT_EQ(result.error().message, fmt::format("runs.status cannot move from {} to {}", from, m.to));
    }
  }
  // An update that leaves status alone is not checked.
  must(*c_, "UPDATE runs SET note = 'other columns are free'");
}

TEST_F(VersionedTable, ScopedStatusMovesDependOnTheScope) {
  must(*c_, "CREATE TABLE workers (id integer PRIMARY KEY, worker_type text NOT NULL, status text NOT NULL)");
  // Moves are looked up by the row's worker_type: CT may go from D to R or F, ST only from D to F.
  create(*c_, TransitionsTriggerDef{"workers__transitions", "workers", "status",
                                    ScopedTransitions{"worker_type",
                                                      {{"CT", {{"D", "R"}, {"D", "F"}}}, {"ST", {{"D", "F"}}}}}}
                  .derived());
  must(*c_, "INSERT INTO workers VALUES (1, 'CT', 'D'), (2, 'ST', 'D')");
  // The same D to R move allowed for CT is refused for ST.
  EXPECT_FALSE(c_->query("UPDATE workers SET status = 'R' WHERE id = 2").ok());
  must(*c_, "UPDATE workers SET status = 'R' WHERE id = 1");
  must(*c_, "UPDATE workers SET status = 'F' WHERE id = 2");
  auto error = refused(*c_, "UPDATE workers SET status = 'D' WHERE id = 2");
  EXPECT_EQ(error.message, "workers.status cannot move from F to D");
}
