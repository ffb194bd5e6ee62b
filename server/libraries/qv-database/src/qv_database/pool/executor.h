#pragma once
#include <functional>
#include <memory>
#include <utility>

#include "qv_database/pool/pool.h"
#include "qv_database/statement/executor.h"

namespace qv_database::pool {

// Statements run on a pool: each run acquires a connection and gives it back.
class PoolExecutor final : public statement::StatementExecutor {
 public:
  explicit PoolExecutor(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

 protected:
  client::Result<void> with_connection(const std::function<void(client::Connection&)>& body) override;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace qv_database::pool
