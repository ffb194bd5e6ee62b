#pragma once
#include <memory>
#include <optional>
#include <string>

#include "qv_database/config/schema.h"
#include "qv_database/error.h"
#include "qv_database/pool/executor.h"
#include "qv_database/pool/pool.h"
#include "qv_database/statement/executor.h"

namespace qv_database::components {

// The row-level-security roles of a component schema.
struct RlsRoles {
  std::string in_project;       // sessions see the current project's rows only
  std::string across_projects;  // sessions see every project's rows, through qv_across_projects
};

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
  // and to act as its owner, as upgrades do; and that owner must be the one
  // provisioning made (RefusedSchema otherwise).
  Result<void> check_upgrader_permissions() const;

  // Creates what is missing of the owner role, the schema, the group role
  // qv_across_projects, the two roles and their memberships, in one
  // transaction; running it again changes nothing.
  Result<void> provision_schema(const ProvisionRequest& request) const;

 private:
  // Provisioning makes the schema's owner a member of both RLS roles; a
  // schema that another role made first has a holder that is neither.
  Result<void> check_schema_made_by_provisioning() const;

  std::shared_ptr<pool::Pool> pool_;
  std::optional<config::Schema> schema_;
  std::optional<RlsRoles> roles_;
};

}  // namespace qv_database::components
