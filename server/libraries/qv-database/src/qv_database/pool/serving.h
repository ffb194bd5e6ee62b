#pragma once
#include <memory>

#include "qv_database/error.h"
#include "qv_database/pool/executor.h"
#include "qv_database/pool/pool.h"
#include "qv_schema/schema/source.h"

namespace qv_database::pool {

// The pool a service runs its queries on. Its sessions are meant to see one
// project's rows: they carry the in-project role's name in the setting
// "qv.in_project_role".
class QvPool {
 public:
  explicit QvPool(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

  const std::shared_ptr<Pool>& pool() const { return pool_; }
  // Statements run on a connection taken from the pool for each.
  PoolExecutor executor() const { return PoolExecutor(pool_); }

  Result<void> check_db_version(const qv_schema::schema::SchemaSource& source) const;
  // The user who logged in (session_user) must not bypass row-level
  // security, itself or through a role it is a member of (a superuser one
  // included), neither the in-project role its sessions name nor the user
  // itself may reach the across-projects group, the user must be a member of
  // that role, and its sessions must act as the user itself.
  Result<void> check_rls_posture() const;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace qv_database::pool
