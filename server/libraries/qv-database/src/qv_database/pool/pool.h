#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv_database/client/connection.h"

namespace qv_database::pool {

struct PoolOptions {
  std::string conninfo;
  std::size_t max_size = 4;  // connections open at most
  std::chrono::milliseconds acquire_timeout{30000};
};

class Pool;

// A connection lent by the pool; given back when this handle goes.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<client::Connection> connection);
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = delete;
  ~PooledConnection();

  client::Connection& operator*() { return *connection_; }
  client::Connection* operator->() { return connection_.get(); }

  // Closes the connection when this handle goes instead of giving it back:
  // for a session in which another role's code may have left state.
  void close_on_return() { reusable_ = false; }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<client::Connection> connection_;
  bool reusable_ = true;
};

// A bounded pool of connections. Waiters are served first come, first served;
// a connection comes back to the pool only when it is connected and outside a
// transaction, otherwise it is closed and its place freed.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> create(PoolOptions options);

  // A free connection, a new one while fewer than max_size are open, or a
  // PoolTimedOut error when none frees up within the acquisition timeout.
  client::Result<PooledConnection> acquire();

  std::size_t open_connections() const;
  std::size_t idle_connections() const;
  // Callers of acquire() waiting in line.
  std::size_t waiting_callers() const;

 private:
  friend class PooledConnection;
  explicit Pool(PoolOptions options) : options_(std::move(options)) {}
  void give_back(std::unique_ptr<client::Connection> connection, bool reusable);

  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<client::Connection>> idle_;  // guarded by mutex_
  std::size_t open_ = 0;                                   // idle, lent or being opened
  std::deque<std::uint64_t> queue_;                        // waiting tickets, oldest first
  std::uint64_t next_ticket_ = 0;
};

}  // namespace qv_database::pool
