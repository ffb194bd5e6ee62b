/*
 * Gives each statement body a connection acquired from the pool for that one run.
 */
#include "qv_database/pool/executor.h"

namespace qv_database::pool {

client::Result<void> PoolExecutor::with_connection(const std::function<void(client::Connection&)>& body) {
  // If acquire fails, its error is returned and body never runs; otherwise the handle gives the
  // connection back when it goes out of scope after body.
  QV_TRY(auto connection, pool_->acquire());
  body(*connection);
  return {};
}

}  // namespace qv_database::pool
