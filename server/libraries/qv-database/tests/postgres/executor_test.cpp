// Execution operations and the two executors against the test server.
#include <gtest/gtest.h>

#include "qv_database/pool/executor.h"
#include "qv_database/statement/catalog.h"
#include "qv_database/statement/executor.h"
#include "test_database.h"

using namespace qv_test;
using namespace qv_database;
using namespace qv_database::statement;
using qv_database::pool::PoolExecutor;
namespace b = qv_schema::builder;
using Kind = client::ClientError::Kind;

namespace {

// Tests the op functions, which run a text with parameters on a connection and either count
// affected rows or decode the first column of the first row. It also tests the executors that run
// builder statements through those functions on one connection or on a pool connection. Each test
// starts with an items table of two rows, the second with a null name, and select builds SELECT
// column FROM items WHERE id = id over it. Failures surface as ClientError kinds: RowNotFound,
// Decode, Database and PoolTimedOut.
class Executor : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    // The table outlives this seeding connection and stays in the test schema for the connections
    // each test opens.
    auto c = connect();
    must(c, "CREATE TABLE items (id integer PRIMARY KEY, name text, done boolean, big bigint)");
    must(c, "INSERT INTO items VALUES (1, 'one', true, 10), (2, NULL, false, 20)");
  }

  static b::SelectStatement select(const char* column, std::int32_t id) {
    b::SelectStatement s;
    s.column(b::col(column)).from(b::table("items")).and_where(b::col("id").eq(b::val(id)));
    return s;
  }
};

}  // namespace

TEST_F(Executor, OperationsDecodeTheFirstColumnOfTheFirstRow) {
  auto c = connect();
  // With no WHERE both rows change, so the count is 2, while a delete matching nothing returns 0,
  // not an error.
  EXPECT_EQ(op::execute("UPDATE items SET done = $1", {true}, c).value(), 2u);
  EXPECT_EQ(op::execute("DELETE FROM items WHERE id = $1", {99}, c).value(), 0u);
  EXPECT_EQ(op::fetch_optional_scalar<std::string>("SELECT name FROM items WHERE id = $1", {1}, c).value(), "one");
  EXPECT_EQ(op::fetch_optional_scalar<std::string>("SELECT name FROM items WHERE id = $1", {3}, c).value(),
            std::nullopt);
  // Extra rows are ignored: ordered descending, the first row holds id 2.
  EXPECT_EQ(op::fetch_optional_scalar<std::int32_t>("SELECT id FROM items ORDER BY id DESC", {}, c).value(), 2);
  EXPECT_EQ(op::fetch_optional_scalar<bool>("SELECT done FROM items WHERE id = 1", {}, c).value(), true);
  // EXISTS always yields one row, so fetch_one_scalar reads false rather than failing.
  EXPECT_EQ(op::fetch_one_scalar<bool>("SELECT EXISTS (SELECT 1 FROM items WHERE id = 7)", {}, c).value(), false);

  // A success maps to InvalidInput, a kind none of the checks below expects, so an unexpected
  // success fails them.
  auto kind_of = [](auto result) { return result.ok() ? Kind::InvalidInput : result.error().kind; };
  // With no row, fetch_one_scalar fails with RowNotFound where fetch_optional_scalar would return
  // nullopt.
  EXPECT_EQ(kind_of(op::fetch_one_scalar<bool>("SELECT done FROM items WHERE id = 7", {}, c)), Kind::RowNotFound);
  // Row 2 exists but its name is NULL, so the optional covers only a missing row and this is a
  // Decode error.
  EXPECT_EQ(kind_of(op::fetch_optional_scalar<std::string>("SELECT name FROM items WHERE id = 2", {}, c)),
            Kind::Decode);
  // A bigint column fails to decode as int32 even though its value, 10, fits.
  EXPECT_EQ(kind_of(op::fetch_optional_scalar<std::int32_t>("SELECT big FROM items WHERE id = 1", {}, c)),
            Kind::Decode);
  EXPECT_EQ(kind_of(op::fetch_optional_scalar<bool>("SELECT name FROM items WHERE id = 1", {}, c)), Kind::Decode);
  EXPECT_EQ(kind_of(op::fetch_optional_scalar<std::string>("SELECT 1 FROM nowhere", {}, c)), Kind::Database);
}

TEST_F(Executor, RunsBuiltStatementsOnAConnectionAndOnAPool) {
  auto c = connect();
  ConnectionExecutor on_connection(c);
  EXPECT_EQ(on_connection.run_fetch_optional_scalar<std::string>(select("name", 1)).value(), "one");
  EXPECT_EQ(on_connection.run_fetch_optional_scalar<std::string>(select("name", 9)).value(), std::nullopt);
  // run applies any op, here fetch_one_scalar<bool>, to the built statement.
  EXPECT_EQ(on_connection.run(select("done", 1), op::fetch_one_scalar<bool>).value(), true);

  // The pool has one connection and a 5000 ms wait. Its conninfo logs in as postgres with the test
  // schema as search_path, as the last two checks show.
  auto pool = pool::Pool::create({conninfo(), 1, std::chrono::milliseconds(5000)});
  PoolExecutor on_pool(pool);
  b::InsertStatement insert("items");
  insert.columns({"id", "name"});
  ASSERT_TRUE(insert.values({b::val(3), b::val("three")}));
  EXPECT_EQ(on_pool.run_execute(insert).value(), 1u);
  EXPECT_EQ(on_pool.run_fetch_optional_scalar<std::string>(select("name", 3)).value(), "three");
  // With a single-connection pool, one idle connection after the runs shows each run gave it back.
  EXPECT_EQ(pool->idle_connections(), 1u);  // given back after each run

  b::SelectStatement who;
  who.column(current_user());
  EXPECT_EQ(on_pool.run_fetch_optional_scalar<std::string>(who).value(), "postgres");
  b::SelectStatement setting;
  setting.column(current_setting("search_path"));
  EXPECT_EQ(on_pool.run_fetch_optional_scalar<std::string>(setting).value(), schema());
}

TEST_F(Executor, APoolThatCannotLendFailsTheRun) {
  // The only connection is held, so the run waits the 50 ms and fails with PoolTimedOut.
  auto pool = pool::Pool::create({conninfo(), 1, std::chrono::milliseconds(50)});
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());
  PoolExecutor on_pool(pool);
  auto result = on_pool.run_fetch_optional_scalar<std::string>(select("name", 1));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, Kind::PoolTimedOut);
}
