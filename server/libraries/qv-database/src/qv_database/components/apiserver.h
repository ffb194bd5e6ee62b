#pragma once
#include "qv_database/components/component.h"

namespace qv_database::components {

// The catalogue's component: the current catalogue in the schema "qv_apiserver".
class ApiserverComponent final : public SchemaComponent {
 public:
  std::string_view key() const override;
  std::string_view default_schema() const override;
  std::span<const PoolKind> pools() const override;
  const qv_schema::schema::SchemaSource& schema_source() const override;
  Result<void> provision(const AdminPool& admin, const ProvisionRequest& request) const override;
  Result<void> preflight(const AdminPool& admin) const override;
  Result<void> upgrade(UpgradeTransaction& transaction) const override;
  Result<void> check(const pool::QvPool& pool) const override;
};

// The seeded administrator's password hash: the instance setting
// "admin_password_hash" when set and not empty, else the built-in default. A
// value that is no argon2id PHC string is refused (InvalidSetting), so a
// password set there by mistake is neither stored nor logged.
Result<std::string> configured_admin_password_hash();

}  // namespace qv_database::components
