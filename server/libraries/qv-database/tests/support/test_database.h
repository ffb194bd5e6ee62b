#pragma once
// Helpers of the tests that run against the PostgreSQL server of the test
// script (scripts/with-postgres), whose connection string is in QV_TEST_POSTGRES.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qv_database/client/connection.h"

namespace qv_test {

using qv_database::client::Connection;

inline std::string server_conninfo() {
  const char* value = std::getenv("QV_TEST_POSTGRES");
  return value ? value : "";
}

inline Connection connect_or_fail(const std::string& conninfo) {
  auto connection = Connection::open(conninfo);
  if (!connection.ok()) {
    ADD_FAILURE() << "cannot connect: " << connection.error().to_string();
    std::abort();
  }
  return std::move(connection).value();
}

// Runs a statement that must succeed.
inline qv_database::client::QueryResult must(Connection& connection, const std::string& sql,
                                             const qv_schema::builder::Values& values = {}) {
  auto result = connection.query(sql, values);
  EXPECT_TRUE(result.ok()) << sql << "\n" << (result.ok() ? "" : result.error().to_string());
  if (!result.ok()) std::abort();
  return std::move(result).value();
}

// The error of a statement that must fail.
inline qv_database::client::ClientError refused(Connection& connection, const std::string& sql,
                                                const qv_schema::builder::Values& values = {}) {
  auto result = connection.query(sql, values);
  EXPECT_FALSE(result.ok()) << "succeeded: " << sql;
  return result.ok() ? qv_database::client::ClientError{} : std::move(result).error();
}

// The first column of every row, as text ("NULL" for a null).
inline std::vector<std::string> column_of(Connection& connection, const std::string& sql,
                                          const qv_schema::builder::Values& values = {}) {
  auto result = must(connection, sql, values);
  std::vector<std::string> out;
  for (int r = 0; r < result.rows(); ++r) out.push_back(result.is_null(r, 0) ? "NULL" : std::string(result.text(r, 0)));
  return out;
}

inline std::string scalar(Connection& connection, const std::string& sql,
                          const qv_schema::builder::Values& values = {}) {
  auto column = column_of(connection, sql, values);
  EXPECT_EQ(column.size(), 1u) << sql;
  return column.empty() ? "" : column.front();
}

// Each test works in a schema of its own, created empty and dropped at the end,
// so tests run in parallel against one server. Connections made through
// conninfo() resolve names in that schema.
class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = server_conninfo();
    if (server_.empty()) {
      GTEST_FAIL() << "QV_TEST_POSTGRES is not set: run scripts/test (or scripts/with-postgres <command>), "
                      "or leave these tests out with ctest -LE postgres";
    }
    static std::atomic<int> counter{0};
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    schema_ = fmt::format("qv_test_{}_{}_{}", getpid(), counter++, now % 1000000);
    admin_ = std::make_unique<Connection>(connect_or_fail(server_));
    must(*admin_, fmt::format("CREATE SCHEMA \"{}\"", schema_));
  }

  void TearDown() override {
    if (admin_) (void)admin_->query(fmt::format("DROP SCHEMA IF EXISTS \"{}\" CASCADE", schema_));
  }

  // A connection string whose search path is the test's schema.
  std::string conninfo() const { return fmt::format("{} options='-csearch_path={}'", server_, schema_); }
  Connection connect() const { return connect_or_fail(conninfo()); }
  const std::string& schema() const { return schema_; }
  const std::string& server() const { return server_; }

 private:
  std::string server_;
  std::string schema_;
  std::unique_ptr<Connection> admin_;
};

}  // namespace qv_test
