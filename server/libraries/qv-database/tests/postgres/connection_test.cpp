// Batches and transaction-local secrets against the test server.
#include <gtest/gtest.h>

#include "qv_common/log/log.h"
#include "qv_database/connection.h"
#include "test_database.h"

using namespace qv_test;
using namespace qv_database;

namespace {

// Exercises execute_batch and set_local_secret from qv_database::connection on connections of the
// test server. While it lives, Events captures each log event whose target is
// qv_database::connection, and fields turns an event's fields into name=value strings so that the
// batch's debug logging can be compared whole. The last test uses a second connection to read
// pg_stat_activity and see the text the server actually received.
class Batch : public PostgresTest {};

struct Events {
  std::vector<qv_common::log::Event> seen;
  Events() {
    qv_common::log::set_sink([this](const qv_common::log::Event& e) {
      if (e.target == "qv_database::connection") seen.push_back(e);
    });
  }
  ~Events() { qv_common::log::set_sink(nullptr); }
};

// Keeps the fields' order, e.g. stmt_index=1, stmt_total=3, sql=....
std::vector<std::string> fields(const qv_common::log::Event& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields) out.push_back(f.name + "=" + f.value.display());
  return out;
}

}  // namespace

TEST_F(Batch, AnEmptyBatchRunsNothing) {
  auto c = connect();
  Events events;
  // With no texts the batch succeeds and logs no event.
  EXPECT_TRUE(connection::execute_batch(c, {}).ok());
  EXPECT_TRUE(events.seen.empty());
}

TEST_F(Batch, StopsAtTheFirstFailingStatement) {
  auto c = connect();
  Events events;
  std::vector<std::string> texts = {"CREATE TABLE first (id integer)", "INSERT INTO missing VALUES (1)",
                                    "CREATE TABLE third (id integer)"};
  // The second text fails on the missing table (42P01), so the batch returns that error and never
  // runs the third.
  auto result = connection::execute_batch(c, texts);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().sqlstate, "42P01");
  // Each statement is logged before it runs, so the failing one is logged too: two events with
  // 1-based stmt_index 1 and 2, each with stmt_total 3.
  ASSERT_EQ(events.seen.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(events.seen[i].message, "Executing batch statement");
    EXPECT_EQ(events.seen[i].level, qv_common::log::Level::Debug);
    EXPECT_EQ(fields(events.seen[i]),
              (std::vector<std::string>{fmt::format("stmt_index={}", i + 1), "stmt_total=3", "sql=" + texts[i]}));
  }
  // Only first exists: the statement before the failure is kept.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"), "1");
  EXPECT_EQ(scalar(c, "SELECT to_regclass('third') IS NULL"), "t");
}

TEST_F(Batch, RunsDoBlocksAndRefusesTwoStatementsInOneText) {
  auto c = connect();
  // A DO block is one statement despite its inner semicolons, so both inserts run.
  EXPECT_TRUE(connection::execute_batch(c, {"CREATE TABLE t (id integer)",
                                            "DO $$ BEGIN INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); END $$"})
                  .ok());
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM t"), "2");
  // Two statements in one text fail the batch, and the count staying at 2 shows neither insert
  // ran.
  auto two = connection::execute_batch(c, {"INSERT INTO t VALUES (3); INSERT INTO t VALUES (4)"});
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM t"), "2");
}

TEST_F(Batch, ALocalSecretLivesOnlyInItsTransaction) {
  auto c = connect();
  auto observer = connect();
  // The secret holds a quote, a backslash and a semicolon, so any trace of it in the statement
  // text would stand out.
  const std::string secret = "pa'ss\\word; DROP TABLE x; --";
  must(c, "BEGIN");
  ASSERT_TRUE(connection::set_local_secret(c, "qv.owner_password", secret).ok());
  // What the server saw as statement text carries no trace of the value.
  auto seen = scalar(observer, "SELECT query FROM pg_stat_activity WHERE pid = $1", {c.backend_pid()});
  // The value travels as a parameter, so the text is the same set_config call whatever the secret.
  EXPECT_EQ(seen, "SELECT pg_catalog.set_config($1, $2, $3)");
  EXPECT_EQ(scalar(c, "SELECT current_setting('qv.owner_password')"), secret);
  must(c, "COMMIT");
  // After COMMIT the setting is gone; missing_ok true and coalesce turn an absent or empty value
  // into ''.
  EXPECT_EQ(scalar(c, "SELECT coalesce(current_setting('qv.owner_password', true), '')"), "");
  must(c, "BEGIN");
  // A fresh transaction does not see the secret either.
  EXPECT_EQ(scalar(c, "SELECT coalesce(current_setting('qv.owner_password', true), '')"), "");
  must(c, "ROLLBACK");
}
