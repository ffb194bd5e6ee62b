#pragma once
#include <memory>
#include <optional>
#include <string>

#include "qv_database/components/adoption.h"
#include "qv_database/config/schema.h"
#include "qv_database/error.h"
#include "qv_database/pool/executor.h"
#include "qv_database/pool/pool.h"
#include "qv_database/statement/executor.h"

namespace qv_database::components {

// What provisioning creates.
struct ProvisionRequest {
  std::string schema;
  std::string owner;           // a login role
  std::string owner_password;  // secret: never logged, never part of SQL text
  RlsRoles roles;
};

// The owner role of a schema, and whether the current user may act as it.
struct SchemaOwner {
  std::string role;
  bool member = false;
};
// Absent when there is no such schema.
client::Result<std::optional<SchemaOwner>> schema_owner(statement::StatementExecutor& executor,
                                                        const std::string& schema);

// The privileged pool that provisions, preflights and upgrades, with the home
// schema and the roles of its configuration. Its connections resolve names in
// the home schema.
class AdminPool {
 public:
  AdminPool(std::shared_ptr<pool::Pool> pool, std::optional<config::Schema> schema, std::optional<RlsRoles> roles)
      : pool_(std::move(pool)), schema_(std::move(schema)), roles_(std::move(roles)) {}

  // The home schema; a configuration without one is a fatal error.
  const config::Schema& schema() const;
  // The roles; a configuration without them is a fatal error.
  const RlsRoles& roles() const;
  const std::shared_ptr<pool::Pool>& pool() const { return pool_; }
  pool::PoolExecutor executor() const { return pool::PoolExecutor(pool_); }

  Result<void> check_pg_min_version() const;
  // The administrator must be allowed to create objects in the home schema
  // and to act as its owner, as upgrades do. With roles configured, that
  // owner and the roles are judged as the upgrade judges them: the owner must
  // be one that provisioning made for them (RefusedSchema otherwise), and it
  // and the roles exactly what provisioning makes (adoption).
  Result<void> check_upgrader_permissions() const;

  // Creates what is missing of the owner role, the schema, the group role
  // qv_across_projects, the two roles and their memberships, in one
  // transaction; running it again changes nothing. Before any statement it
  // refuses names it would not use and roles or a schema that exist and are
  // not exactly what it makes (adoption).
  Result<void> provision_schema(const ProvisionRequest& request) const;

 private:
  std::shared_ptr<pool::Pool> pool_;
  std::optional<config::Schema> schema_;
  std::optional<RlsRoles> roles_;
};

}  // namespace qv_database::components
