/*
 * Defines the apiserver schema component and registers it during static initialisation, so it is
 * in registrations() before main runs. Its admin operations delegate to AdminPool. Provisioning
 * builds the roles and the schema; preflight checks the server's version, then the upgrader's
 * permissions. The upgrade first sets the administrator's password hash as a secret of the
 * transaction, then brings the schema to the catalogue's version and grants the RLS roles their
 * privileges. The configured hash is checked only for the shape of an argon2id PHC string.
 */
#include "qv_database/components/apiserver.h"

#include <string_view>
#include <vector>

#include "qv_common/settings/settings.h"
#include "qv_database/components/admin_pool.h"
#include "qv_database/components/upgrade.h"
#include "qv_database/pool/serving.h"
#include "qv_database/pool/state.h"
#include "qv_schema/schema/catalogue/current.h"
#include "qv_schema/schema/current/users.h"

namespace qv_database::components {
namespace {

// pools() returns a span over this array; static storage keeps it valid for every caller.
constexpr PoolKind kPools[] = {PoolKind::Admin, PoolKind::Serving};

// Joins the registry before main.
[[maybe_unused]] const bool registered = [] {
  submit({std::make_shared<const ApiserverComponent>()});
  return true;
}();

// Splits at every separator and keeps empty parts: "$a$" gives "", "a", "". The views point into
// text's storage.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator)) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

// "<key>=<decimal number>"
bool cost(std::string_view text, std::string_view key) {
  // The key followed by one to ten digits: "m=65536" passes, while "m=" and "m=12345678901" fail.
  if (!text.starts_with(key) || text.size() <= key.size() || text.size() > key.size() + 10) return false;
  return text.find_first_not_of("0123456789", key.size()) == std::string_view::npos;
}

// Unpadded standard base64, as PHC strings write salts and hashes.
bool unpadded_base64(std::string_view text) {
  // A length of 4k+1 cannot come from base64, because a single leftover character holds only six
  // bits.
  return !text.empty() && text.size() % 4 != 1 &&
         text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
             std::string_view::npos;
}

// "$argon2id$v=19$m=<n>,t=<n>,p=<n>$<salt>$<hash>"
bool argon2id_phc(std::string_view text) {
  // A PHC string begins with '$', so there are six parts: "", "argon2id", "v=19", the costs, the
  // salt and the hash.
  auto parts = split(text, '$');
  if (parts.size() != 6 || !parts[0].empty() || parts[1] != "argon2id" || parts[2] != "v=19") return false;
  // The costs must be exactly m, t and p, in that order.
  auto costs = split(parts[3], ',');
  return costs.size() == 3 && cost(costs[0], "m=") && cost(costs[1], "t=") && cost(costs[2], "p=") &&
         unpadded_base64(parts[4]) && unpadded_base64(parts[5]);
}

}  // namespace

Result<std::string> configured_admin_password_hash() {
  auto configured = qv_common::settings::lookup_setting("admin_password_hash");
  namespace users = qv_schema::schema::current::users;
  // An unset value and an empty one both fall back to the default.
  if (!configured || configured->empty()) return std::string(users::kDefaultAdminPasswordHash);
  // Only the form is checked, not the cost values nor which password the hash matches.
  if (!argon2id_phc(*configured)) {
    return DbError::InvalidSetting{"admin_password_hash",
                                   "is not an argon2id hash in PHC form ($argon2id$v=19$m=..,t=..,p=..$salt$hash)"};
  }
  return *configured;
}

std::string_view ApiserverComponent::key() const { return "apiserver"; }

std::string_view ApiserverComponent::default_schema() const { return "qv_apiserver"; }

std::span<const PoolKind> ApiserverComponent::pools() const { return kPools; }

const qv_schema::schema::SchemaSource& ApiserverComponent::schema_source() const {
  return qv_schema::schema::catalogue::source();
}

Result<void> ApiserverComponent::provision(const AdminPool& admin, const ProvisionRequest& request) const {
  return admin.provision_schema(request);
}

Result<void> ApiserverComponent::preflight(const AdminPool& admin) const {
  QV_TRY_VOID(admin.check_pg_min_version());
  return admin.check_upgrader_permissions();
}

Result<void> ApiserverComponent::upgrade(UpgradeTransaction& transaction) const {
  // The administrator's seed reads its hash from this setting.
  QV_TRY(auto hash, configured_admin_password_hash());
  // Set in this transaction before upgrade_db_version runs, since that step's seed reads it.
  QV_TRY_VOID(transaction.set_local_secret(qv_schema::schema::current::users::kAdminPasswordHashSetting, hash));
  QV_TRY_VOID(transaction.upgrade_db_version(schema_source()));
  // Granted after the upgrade, so that the tables the upgrade creates already exist when the
  // privileges are granted.
  return transaction.grant_rls_role_privileges();
}

// Runs the checks in order, stopping at the first failure: the plomtrix version, the recorded
// schema version against the source, the server's minimum version, then the RLS posture.
Result<void> ApiserverComponent::check(const pool::QvPool& pool) const {
  auto on_pool = pool.executor();
  QV_TRY_VOID(pool::check_plomtrix_version(on_pool));
  QV_TRY_VOID(pool.check_db_version(schema_source()));
  QV_TRY_VOID(pool::check_pg_min_version(on_pool));
  return pool.check_rls_posture();
}

}  // namespace qv_database::components
