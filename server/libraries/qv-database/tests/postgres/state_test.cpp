// Reads of the system key/value table against the test server.
#include <gtest/gtest.h>

#include <thread>

#include "qv_database/pool/executor.h"
#include "qv_database/pool/state.h"
#include "test_database.h"

using namespace qv_test;
using namespace qv_database;

namespace {

class SystemTable : public PostgresTest {};

}  // namespace

// Three states of the system table: missing gives SystemTableMissing rather than an empty value, a
// table without the row gives an empty optional, and a present row gives its value through a pool
// executor as well as through a single connection.
TEST_F(SystemTable, MissingTableAbsentRowAndValue) {
  auto c = connect();
  statement::ConnectionExecutor executor(c);
  auto missing = pool::read_system_value(executor, "db_version");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().as<DbError::SystemTableMissing>(), nullptr) << missing.error().to_string();

  must(c, "CREATE TABLE plomtrix_system (name text NOT NULL PRIMARY KEY, value text NULL)");
  auto absent = pool::read_system_value(executor, "db_version");
  ASSERT_TRUE(absent.ok()) << absent.error().to_string();
  EXPECT_EQ(*absent, std::nullopt);

  // The second name holds a quote, doubled in the SQL literal, so reading x'y back shows that a
  // quoted name reaches the table exactly.
  must(c, "INSERT INTO plomtrix_system VALUES ('db_version', '13'), ('x''y', 'quoted')");
  auto pool = pool::Pool::create({conninfo(), 2, std::chrono::milliseconds(5000)});
  pool::PoolExecutor on_pool(pool);
  EXPECT_EQ(pool::read_system_value(on_pool, "db_version").value(), "13");
  EXPECT_EQ(pool::read_system_value(on_pool, "x'y").value(), "quoted");
}

TEST_F(SystemTable, ALostConnectionIsAFailedQuery) {
  auto c = connect();
  must(c, "CREATE TABLE plomtrix_system (name text NOT NULL PRIMARY KEY, value text NULL)");
  auto killer = connect();
  // The read below must fail at the connection itself, so another session ends c's backend first.
  EXPECT_EQ(scalar(killer, "SELECT pg_terminate_backend($1)", {c.backend_pid()}), "t");
  // Termination is asynchronous: wait until the backend is gone.
  while (scalar(killer, "SELECT count(*) FROM pg_stat_activity WHERE pid = $1", {c.backend_pid()}) != "0") {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  statement::ConnectionExecutor executor(c);
  auto lost = pool::read_system_value(executor, "db_version");
  ASSERT_FALSE(lost.ok());
  const auto* failed = lost.error().as<DbError::QueryFailed>();
  ASSERT_NE(failed, nullptr) << lost.error().to_string();
  // A lost connection is reported as QueryFailed of kind Connection, not as a missing table or an
  // empty value.
  EXPECT_EQ(failed->error.kind, client::ClientError::Kind::Connection);
  EXPECT_EQ(lost.error().code(), 5009);
}
