/*
 * Lends a bounded set of connections in ticket order. acquire takes a ticket and waits until it is
 * at the front of the queue and a connection is idle or room remains. It then reuses the last idle
 * connection, or opens a new one with the lock released. PooledConnection's destructor hands the
 * connection to give_back, which keeps it idle or closes it and frees its slot; every change
 * notifies all waiters.
 */
#include "qv_database/pool/pool.h"

#include <algorithm>

namespace qv_database::pool {

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<client::Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

PooledConnection::~PooledConnection() {
  // A moved-from handle holds null pointers and gives nothing back.
  if (pool_ && connection_) pool_->give_back(std::move(connection_), reusable_);
}

std::shared_ptr<Pool> Pool::create(PoolOptions options) { return std::shared_ptr<Pool>(new Pool(std::move(options))); }

client::Result<PooledConnection> Pool::acquire() {
  auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  std::unique_lock lock(mutex_);
  std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  // Only the front ticket may proceed, so a later caller cannot take a connection ahead of an
  // earlier one, even if it wakes first.
  auto my_turn = [&] { return queue_.front() == ticket && (!idle_.empty() || open_ < options_.max_size); };
  if (!changed_.wait_until(lock, deadline, my_turn)) {
    // A ticket that timed out leaves the line, and notify_all lets the ticket now at the front
    // check again.
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    changed_.notify_all();
    return client::ClientError::of(client::ClientError::Kind::PoolTimedOut,
                                   "no database connection became free in time");
  }
  queue_.pop_front();
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    changed_.notify_all();
    return PooledConnection(shared_from_this(), std::move(connection));
  }
  // The slot is counted before unlocking, so concurrent callers see it as taken and no more than
  // max_size connections are open.
  ++open_;
  changed_.notify_all();
  lock.unlock();
  auto opened = client::Connection::open(options_.conninfo);
  if (!opened.ok()) {
    // If opening fails, the reserved slot is released and the waiters are woken.
    lock.lock();
    --open_;
    changed_.notify_all();
    return std::move(opened).error();
  }
  return PooledConnection(shared_from_this(), std::make_unique<client::Connection>(std::move(opened).value()));
}

void Pool::give_back(std::unique_ptr<client::Connection> connection, bool reusable) {
  // A connection that reports not idle is closed instead of pooled, even when the handle allowed
  // reuse.
  reusable = reusable && connection->idle();
  if (!reusable) connection.reset();  // closes it outside the lock
  std::lock_guard lock(mutex_);
  if (reusable) {
    idle_.push_back(std::move(connection));
  } else {
    --open_;
  }
  changed_.notify_all();
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Pool::idle_connections() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::size_t Pool::waiting_callers() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace qv_database::pool
