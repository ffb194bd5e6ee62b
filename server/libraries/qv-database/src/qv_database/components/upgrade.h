#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_database/components/admin_pool.h"
#include "qv_database/components/plan.h"
#include "qv_database/error.h"
#include "qv_database/pool/pool.h"
#include "qv_schema/schema/source.h"

namespace qv_database::components {

// One upgrade's unit of work: a transaction on a connection of the admin pool.
// Everything the upgrade does becomes visible at commit, or not at all; a
// transaction dropped without commit is rolled back. Two upgrades of one
// schema exclude each other: the loser fails at once with UpgradeLocked.
// Whatever the pool's connections say, names resolve in pg_catalog only while
// the transaction acts as the administrator, and in the home schema once it
// acts as the schema's owner role, which makes and grants the objects, so that
// any later administrator acting as the owner can alter and grant them. As the
// owner, every statement runs inside a SECURITY DEFINER function of the
// owner's, so that code the owner planted (a trigger, a view over its
// function) can never RESET ROLE to the administrator; the commit first
// closes what would run such code after it.
class UpgradeTransaction {
 public:
  // Takes a connection of the pool and begins the transaction as every
  // administrative one does (`sql::kAdminBeginSql`; InvalidName for a schema
  // name that is not plain, ExecutionFailed when a step fails). `admin` must
  // outlive the transaction. Once the transaction has acted as the owner, its
  // connection is closed when it ends instead of going back to the pool.
  static Result<UpgradeTransaction> begin(const AdminPool& admin);

  UpgradeTransaction(UpgradeTransaction&& other) noexcept;
  UpgradeTransaction& operator=(UpgradeTransaction&&) = delete;
  ~UpgradeTransaction();

  Result<void> commit();

  const AdminPool& admin() const { return *admin_; }
  client::Connection& connection() { return *connection_; }
  // The plan of the last upgrade_db_version, absent before it.
  const std::optional<UpgradeAction>& action() const { return action_; }

  // The schema's upgrade lock, held until the transaction ends.
  Result<void> lock_schema_upgrades();
  // Creates the system table when it is missing.
  Result<void> ensure_system_table();
  // Locks, reads the recorded version and installs, migrates or leaves the
  // schema as it is to reach the source's version; a newer database fails.
  Result<void> upgrade_db_version(const qv_schema::schema::SchemaSource& source);
  Result<void> set_db_version(std::uint64_t version);
  // Usage of the home schema and data rights on its tables for both roles,
  // granted as the owner; a grant the server answers with "no privileges
  // were granted" fails with GrantIneffective.
  Result<void> grant_rls_role_privileges();
  // A secret in a setting local to the transaction, never in SQL text.
  Result<void> set_local_secret(std::string_view name, std::string_view value);
  // The texts in order on the transaction's connection.
  Result<void> execute_batch(const std::vector<std::string>& texts);

 private:
  UpgradeTransaction(const AdminPool& admin, pool::PooledConnection connection)
      : admin_(&admin), connection_(std::move(connection)) {}
  // From here on as the schema's owner, with names resolving in the home
  // schema; the owner first receives every object of the schema that another
  // role holds (objects of earlier installs). Fails when the administrator may
  // not act as the owner or hand an object over, and when the schema, its
  // owner or the RLS roles are not what provisioning makes (adoption). Once
  // per transaction.
  Result<void> act_as_owner();
  // One statement; once acting as the owner, through the function that
  // act_as_owner made, so that no code of the owner's that it sets off can act
  // as the administrator. The first value of its first row when
  // `returns_value`.
  client::Result<std::optional<std::string>> run(std::string_view text, bool returns_value);
  Result<void> apply_upgrade(const qv_schema::schema::SchemaSource& source, const UpgradeAction::Upgrade& plan);

  const AdminPool* admin_;
  pool::PooledConnection connection_;
  bool open_ = true;
  bool as_owner_ = false;
  std::optional<UpgradeAction> action_;
};

}  // namespace qv_database::components
