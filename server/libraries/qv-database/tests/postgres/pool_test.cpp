// The connection pool against the test server.
#include <gtest/gtest.h>

#include <thread>

#include "qv_database/pool/pool.h"
#include "test_database.h"

using namespace qv_test;
using namespace qv_database;
using namespace std::chrono_literals;

namespace {

class PoolTest : public PostgresTest {
 protected:
  // Opens a pool that lends at most `size` connections; acquire waits up to `timeout` for one
  // before failing.
  std::shared_ptr<pool::Pool> make(std::size_t size, std::chrono::milliseconds timeout) {
    return pool::Pool::create({conninfo(), size, timeout});
  }
};

// Polls every millisecond with no deadline: a condition that never holds hangs the test.
void wait_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(1ms);
}

}  // namespace

TEST_F(PoolTest, LendsAtMostItsSizeAndReusesConnections) {
  auto p = make(2, 50ms);
  auto a = p->acquire();
  auto b = p->acquire();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE((*a)->backend_pid(), (*b)->backend_pid());
  auto c = p->acquire();
  // Both connections are lent, so the third caller waits 50 ms and gets PoolTimedOut.
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, client::ClientError::Kind::PoolTimedOut);
  // Read before the inner block destroys the moved-out connection, which hands it back to the
  // pool.
  int pid = (*a)->backend_pid();
  { auto gone = std::move(a).value(); }
  auto again = p->acquire();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->backend_pid(), pid);
  EXPECT_EQ(p->open_connections(), 2u);
}

TEST_F(PoolTest, AWaiterGetsTheConnectionGivenBack) {
  auto p = make(1, 10s);
  auto held = p->acquire();
  ASSERT_TRUE(held.ok());
  int pid = (*held)->backend_pid();
  // 0 while the waiter blocks; then its pid, or -1 if acquire failed.
  std::atomic<int> got{0};
  std::thread waiter([&] {
    auto c = p->acquire();
    got = c.ok() ? (*c)->backend_pid() : -1;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(got, 0);  // still waiting
  { auto gone = std::move(held).value(); }
  waiter.join();
  EXPECT_EQ(got, pid);
}

TEST_F(PoolTest, WaitersAreServedInArrivalOrder) {
  auto p = make(1, 10s);
  auto held = std::make_unique<pool::PooledConnection>(p->acquire().value());
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    // A waiter keeps the connection until its lambda returns, after recording under the lock, so
    // records follow the order of service.
    waiters.emplace_back([&, i] {
      auto c = p->acquire();
      std::lock_guard lock(m);
      order.push_back(c.ok() ? i : -1);
    });
    // Waiter i is in line before the next one arrives.
    wait_until([&] { return p->waiting_callers() == static_cast<std::size_t>(i) + 1; });
  }
  // Releasing the one connection starts the chain; each served waiter gives it back on finishing.
  held.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(PoolTest, ConnectionsInATransactionOrBrokenAreNotReused) {
  auto p = make(1, 5s);
  int in_transaction_pid = 0;
  {
    auto c = p->acquire().value();
    must(*c, "CREATE TABLE t (id integer)");
    must(*c, "BEGIN");
    must(*c, "INSERT INTO t VALUES (1)");
    in_transaction_pid = c->backend_pid();
  }
  EXPECT_EQ(p->idle_connections(), 0u);
  // A session outside the pool, used to end a pooled backend.
  auto killer = connect();
  auto next = p->acquire().value();
  EXPECT_NE(next->backend_pid(), in_transaction_pid);
  // The dropped transaction was rolled back with its connection.
  EXPECT_EQ(scalar(*next, "SELECT count(*) FROM t"), "0");

  int pid = next->backend_pid();
  must(killer, "SELECT pg_terminate_backend($1)", {pid});
  // Waits until the server no longer lists the backend, so the next query surely fails.
  wait_until([&] { return scalar(killer, "SELECT count(*) FROM pg_stat_activity WHERE pid = $1", {pid}) == "0"; });
  EXPECT_FALSE(next->query("SELECT 1").ok());
  { auto gone = std::move(next); }
  EXPECT_EQ(p->open_connections(), 0u);
  auto fresh = p->acquire();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(scalar(*fresh.value(), "SELECT 1"), "1");
}

TEST_F(PoolTest, AFailedConnectFreesItsPlace) {
  auto p = pool::Pool::create({server() + " dbname=no_such_database", 1, 1s});
  // Had the first failed connect kept the size-1 pool's one place, the second round would end in
  // PoolTimedOut, not Connection.
  for (int i = 0; i < 2; ++i) {
    auto c = p->acquire();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().kind, client::ClientError::Kind::Connection);
  }
  EXPECT_EQ(p->open_connections(), 0u);
}
