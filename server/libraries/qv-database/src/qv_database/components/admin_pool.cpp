#include "qv_database/components/admin_pool.h"

#include <fmt/format.h>

#include "qv_common/fatal.h"
#include "qv_common/log/log.h"
#include "qv_database/components/adoption.h"
#include "qv_database/components/sql.h"
#include "qv_database/pool/state.h"
#include "qv_database/statement/catalog.h"
#include "qv_schema/schema/compose/compose.h"

namespace qv_database::components {
namespace {

namespace builder = qv_schema::builder;
namespace log = qv_common::log;

constexpr std::string_view kTarget = "qv_database::components::admin_pool";

bool is_hex(std::string_view text) { return text.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

// PostgreSQL stores a password already in one of its encrypted forms as it is.
bool pre_encrypted(std::string_view password) {
  return password.starts_with("SCRAM-SHA-256$") ||
         (password.size() == 35 && password.starts_with("md5") && is_hex(password.substr(3)));
}

// What the owner statement receives as the password: its SCRAM verifier, so the
// password reaches neither the server nor its logs. An empty password and one
// already encrypted go as they are, as PostgreSQL would take them.
client::Result<std::string> owner_password_value(client::Connection& connection, const ProvisionRequest& request) {
  if (request.owner_password.empty() || pre_encrypted(request.owner_password)) return request.owner_password;
  return connection.encrypt_password(request.owner, request.owner_password);
}

// Refuses a home schema that exists under another role than the owner: "if
// not exists" would leave it to that role, and the catalogue's tables with it.
Result<void> refuse_foreign_schema(client::Connection& connection, const ProvisionRequest& request) {
  auto found = connection.query(
      "SELECT pg_catalog.pg_get_userbyid(n.nspowner) FROM pg_catalog.pg_namespace n WHERE n.nspname = $1",
      {builder::Value(request.schema)});
  if (!found.ok()) return DbError::ExecutionFailed{std::move(found).error()};
  if (found->rows() == 0 || found->text(0, 0) == request.owner) return {};
  return DbError::RefusedSchema{
      request.schema, fmt::format("belongs to role {0}, not to the owner {1}; drop it, or hand it over with ALTER "
                                  "SCHEMA {2} OWNER TO {1}, and provision again",
                                  found->text(0, 0), request.owner, request.schema)};
}

// The server's warnings while provisioning: an owner role left with its old
// password, a group membership that could not be granted.
void report_warnings(client::Connection& connection, const ProvisionRequest& request) {
  for (const auto& warning : connection.take_warnings()) {
    QV_WARN(kTarget, log::Fields({{"owner", request.owner}, {"warning", warning.message}}),
            "Provisioning left something undone");
  }
}

log::Fields request_fields(const ProvisionRequest& request) {
  return {{"owner", request.owner},
          {"schema", request.schema},
          {"in_project", request.roles.in_project},
          {"across_projects", request.roles.across_projects}};
}

// Runs `check` on one of the pool's connections in an administrative transaction.
Result<void> check_as_admin(
    pool::Pool& pool, const std::function<Result<void>(statement::StatementExecutor&, client::Connection&)>& check) {
  auto connection = pool.acquire();
  if (!connection.ok()) return DbError::QueryFailed{std::move(connection).error()};
  statement::ConnectionExecutor on_connection(**connection);
  return sql::admin_transaction(**connection, [&] { return check(on_connection, **connection); });
}

}  // namespace

client::Result<std::optional<SchemaOwner>> schema_owner(statement::StatementExecutor& executor,
                                                        const std::string& schema) {
  auto nspowner = builder::col("nspowner");
  builder::SelectStatement select;
  select.column(builder::func("pg_catalog.pg_get_userbyid", {nspowner}))
      .column(builder::func("pg_catalog.pg_has_role", {statement::current_user(), nspowner, builder::val("MEMBER")}))
      .from(builder::table("pg_namespace"))
      .and_where(builder::col("nspname").eq(builder::val(schema)));
  QV_TRY(auto found, executor.run(select, statement::op::fetch_all));
  if (found.rows() == 0) return std::optional<SchemaOwner>();
  return std::optional<SchemaOwner>(SchemaOwner{std::string(found.text(0, 0)), found.text(0, 1) == "t"});
}

const config::Schema& AdminPool::schema() const {
  if (!schema_) qv_common::fatal::fatal("No schema configured: the privileged system entry has no home schema");
  return *schema_;
}

const RlsRoles& AdminPool::roles() const {
  if (!roles_) qv_common::fatal::fatal("No RLS roles configured: the privileged system entry has none");
  return *roles_;
}

Result<void> AdminPool::check_pg_min_version() const {
  return check_as_admin(*pool_, [](statement::StatementExecutor& on_connection, client::Connection&) {
    return pool::check_pg_min_version(on_connection);
  });
}

Result<void> AdminPool::check_upgrader_permissions() const {
  const auto& home = schema();
  builder::SelectStatement select;
  select.column(builder::func("pg_catalog.has_schema_privilege",
                              {statement::current_user(), builder::val(home.name()), builder::val("CREATE")}));
  QV_TRY_VOID(check_as_admin(
      *pool_, [&](statement::StatementExecutor& on_connection, client::Connection& connection) -> Result<void> {
        auto allowed = on_connection.run_fetch_optional_scalar<bool>(select);
        if (!allowed.ok()) return DbError::QueryFailed{std::move(allowed).error()};
        if (!allowed->value_or(false))
          return DbError::MissingPrivilege{fmt::format("CREATE on schema {}", home.name())};
        auto owner = schema_owner(on_connection, home.name());
        if (!owner.ok()) return DbError::QueryFailed{std::move(owner).error()};
        if (*owner && !(*owner)->member) {
          return DbError::MissingPrivilege{fmt::format("membership of role {}", (*owner)->role)};
        }
        if (!roles_ || !*owner) return {};
        // What the upgrade will adopt, judged as the upgrade judges it.
        return adoption::refuse_unlike_provisioned(connection, home.name(), (*owner)->role, *roles_);
      }));
  QV_DEBUG(kTarget, "db.pool.check: upgrader permissions OK");
  return {};
}

Result<void> AdminPool::provision_schema(const ProvisionRequest& request) const {
  QV_DEBUG(kTarget, request_fields(request), "Provisioning schema, owner and RLS roles");
  QV_TRY_VOID(sql::check_plain_name("schema", request.schema));
  QV_TRY_VOID(adoption::refuse_role_names(request.owner, request.roles));

  const auto& owner = request.owner;
  const auto& in_project = request.roles.in_project;
  const auto& across_projects = request.roles.across_projects;
  const std::vector<std::string> statements = {
      sql::owner_role_sql(owner, sql::kOwnerPasswordSetting),
      sql::create_schema_sql(request.schema, owner),
      sql::create_group_role_sql(qv_schema::schema::compose::kAcrossProjectsRole),
      sql::create_rls_role_sql(in_project),
      sql::create_rls_role_sql(across_projects),
      sql::grant_across_projects_membership_sql(across_projects),
      sql::grant_across_projects_membership_sql(owner),
      sql::grant_rls_role_membership_sql(owner, in_project),
      sql::grant_rls_role_membership_sql(owner, across_projects),
  };

  auto connection = pool_->acquire();
  if (!connection.ok()) return DbError::ExecutionFailed{std::move(connection).error()};
  QV_TRY_VOID(sql::admin_transaction(**connection, [&]() -> Result<void> {
    QV_TRY_VOID(adoption::refuse_roles_unlike_provisioning(**connection, request.owner, request.roles,
                                                           adoption::Stage::Provisioning));
    return refuse_foreign_schema(**connection, request);
  }));
  auto password = owner_password_value(**connection, request);
  if (!password.ok()) return DbError::ExecutionFailed{std::move(password).error()};
  (void)(*connection)->take_warnings();
  // The client keeps no statement context of a failure, so an error of the
  // owner statement cannot carry what it set the password to.
  QV_TRY_VOID(sql::execute_batch_tx_with_secrets(**connection, {{sql::kOwnerPasswordSetting, *password}}, statements));
  report_warnings(**connection, request);
  QV_INFO(kTarget, request_fields(request), "Provisioned schema, owner and RLS roles");
  return {};
}

}  // namespace qv_database::components
