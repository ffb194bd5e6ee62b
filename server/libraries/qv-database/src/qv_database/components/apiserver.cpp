#include "qv_database/components/apiserver.h"

#include "qv_common/settings.h"
#include "qv_database/components/admin_pool.h"
#include "qv_database/components/upgrade.h"
#include "qv_database/pool/serving.h"
#include "qv_database/pool/state.h"
#include "qv_schema/schema/current.h"
#include "qv_schema/schema/current/users.h"

namespace qv_database::components {
namespace {

constexpr PoolKind kPools[] = {PoolKind::Admin, PoolKind::Serving};

// Joins the registry before main, and makes the catalogue's seed take the
// administrator's password hash from the instance settings.
[[maybe_unused]] const bool registered = [] {
  submit({std::make_shared<const ApiserverComponent>()});
  qv_schema::schema::current::users::set_admin_password_hash_provider(configured_admin_password_hash);
  return true;
}();

}  // namespace

std::string configured_admin_password_hash() {
  auto configured = qv_common::settings::lookup_setting("admin_password_hash");
  if (configured && !configured->empty()) return *configured;
  return qv_schema::schema::current::users::kDefaultAdminPasswordHash;
}

std::string_view ApiserverComponent::key() const { return "apiserver"; }

std::string_view ApiserverComponent::default_schema() const { return "qv_apiserver"; }

std::span<const PoolKind> ApiserverComponent::pools() const { return kPools; }

const qv_schema::schema::SchemaSource& ApiserverComponent::schema_source() const {
  return qv_schema::schema::current::source();
}

Result<void> ApiserverComponent::provision(const AdminPool& admin, const ProvisionRequest& request) const {
  return admin.provision_schema(request);
}

Result<void> ApiserverComponent::preflight(const AdminPool& admin) const {
  QV_TRY_VOID(admin.check_pg_min_version());
  return admin.check_upgrader_permissions();
}

Result<void> ApiserverComponent::upgrade(UpgradeTransaction& transaction) const {
  QV_TRY_VOID(transaction.upgrade_db_version(schema_source()));
  return transaction.grant_rls_role_privileges();
}

Result<void> ApiserverComponent::check(const pool::QvPool& pool) const {
  auto on_pool = pool.executor();
  QV_TRY_VOID(pool::check_plomtrix_version(on_pool));
  QV_TRY_VOID(pool.check_db_version(schema_source()));
  QV_TRY_VOID(pool::check_pg_min_version(on_pool));
  return pool.check_rls_posture();
}

}  // namespace qv_database::components
