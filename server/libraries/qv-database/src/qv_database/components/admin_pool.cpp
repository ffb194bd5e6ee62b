#include "qv_database/components/admin_pool.h"

#include <fmt/format.h>

#include "qv_common/fatal.h"
#include "qv_common/log/log.h"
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

using qv_schema::schema::compose::kAcrossProjectsRole;

// Refuses roles by name alone, before any role exists: the server's reserved
// names, an in-project role that is also a role whose sessions see every
// project, and an RLS role that is the owner.
Result<void> refuse_role_names(const ProvisionRequest& request) {
  const auto& in_project = request.roles.in_project;
  for (const auto& role : {request.owner, in_project, request.roles.across_projects}) {
    if (role.starts_with("pg_")) {
      return DbError::RefusedRole{role, "has a pg_ name, which the server keeps for its own roles"};
    }
  }
  if (in_project == request.roles.across_projects || in_project == kAcrossProjectsRole) {
    return DbError::RefusedRole{in_project,
                                "is an across-projects role too: in-project sessions would see every project"};
  }
  for (const auto& role : {in_project, request.roles.across_projects}) {
    if (role == request.owner) return DbError::RefusedRole{role, "is the owner role too"};
  }
  return {};
}

// The server's own roles that reach its operating system or every table.
struct PredefinedRole {
  std::string_view name;
  std::string_view power;
};
constexpr PredefinedRole kPowerfulPredefinedRoles[] = {
    {"pg_execute_server_program", "runs programs on the server"},
    {"pg_read_server_files", "reads the server's files"},
    {"pg_write_server_files", "writes the server's files"},
    {"pg_read_all_data", "reads every table"},
    {"pg_write_all_data", "writes every table"},
    {"pg_maintain", "maintains every table"},
};

// Why an existing role is refused for what it can become: a role it is a
// member of, directly or through a chain (SET ROLE reaches each), that has a
// power provisioning never gives. Absent when there is none.
client::Result<std::optional<std::string>> powerful_membership(client::Connection& connection,
                                                               const std::string& role) {
  std::string predefined;
  for (const auto& p : kPowerfulPredefinedRoles) {
    predefined += fmt::format("{}'{}'", predefined.empty() ? "" : ", ", p.name);
  }
  QV_TRY(auto found,
         connection.query(fmt::format("WITH RECURSIVE reach(id) AS ("
                                      "SELECT m.roleid FROM pg_catalog.pg_auth_members m "
                                      "JOIN pg_catalog.pg_roles r ON r.oid = m.member WHERE r.rolname = $1 "
                                      "UNION SELECT m.roleid FROM pg_catalog.pg_auth_members m "
                                      "JOIN reach ON m.member = reach.id) "
                                      "SELECT g.rolname, g.rolsuper, g.rolbypassrls, g.rolcreaterole "
                                      "FROM pg_catalog.pg_roles g JOIN reach ON g.oid = reach.id "
                                      "WHERE g.rolsuper OR g.rolbypassrls OR g.rolcreaterole OR g.rolname IN ({}) "
                                      "ORDER BY g.rolname LIMIT 1",
                                      predefined),
                          {builder::Value(role)}));
  if (found.rows() == 0) return std::optional<std::string>();
  std::string group(found.text(0, 0));
  auto has = [&](int column) { return found.text(0, column) == "t"; };
  std::string power = has(1)   ? "a superuser"
                      : has(2) ? "which bypasses row-level security"
                      : has(3) ? "which can create roles"
                               : "";
  for (const auto& p : kPowerfulPredefinedRoles) {
    if (group == p.name) power = fmt::format("which {}", p.power);
  }
  return std::optional<std::string>(fmt::format("is a member of {}, {}", group, power));
}

// Refuses existing roles with powers provisioning never gives, of their own
// or through their memberships: "create if missing" would adopt them and
// grant them to the owner. The roles that provisioning creates have none of
// these (the owner only LOGIN).
Result<void> refuse_powerful_roles(client::Connection& connection, const ProvisionRequest& request) {
  struct Role {
    const std::string& name;
    bool logs_in;
  };
  const std::string group = kAcrossProjectsRole;
  const Role roles[] = {
      {request.owner, true}, {request.roles.in_project, false}, {request.roles.across_projects, false}, {group, false}};
  for (const auto& role : roles) {
    auto found = connection.query(
        "SELECT rolsuper, rolbypassrls, rolcreaterole, rolcanlogin FROM pg_catalog.pg_roles WHERE rolname = $1",
        {builder::Value(role.name)});
    if (!found.ok()) return DbError::ExecutionFailed{std::move(found).error()};
    if (found->rows() == 0) continue;
    auto has = [&](int column) { return found->text(0, column) == "t"; };
    const char* reason = has(0)                    ? "exists as a superuser"
                         : has(1)                  ? "exists and bypasses row-level security"
                         : has(2)                  ? "exists and can create roles"
                         : has(3) && !role.logs_in ? "exists and can log in"
                                                   : nullptr;
    if (reason) return DbError::RefusedRole{role.name, reason};
    auto membership = powerful_membership(connection, role.name);
    if (!membership.ok()) return DbError::ExecutionFailed{std::move(membership).error()};
    if (*membership) return DbError::RefusedRole{role.name, **membership};
  }
  return {};
}

// Refuses an existing in-project or across-projects role with members other
// than the owner: adopting it would hand them the catalogue's rows. The
// administrator itself is trusted (servers from version 16 on make the
// creator of a role a member of it).
Result<void> refuse_foreign_members(client::Connection& connection, const ProvisionRequest& request) {
  for (const auto& role : {request.roles.in_project, request.roles.across_projects}) {
    auto found = connection.query(
        "SELECT pg_catalog.string_agg(DISTINCT m.rolname, ', ' ORDER BY m.rolname) FROM pg_catalog.pg_auth_members am "
        "JOIN pg_catalog.pg_roles r ON r.oid = am.roleid JOIN pg_catalog.pg_roles m ON m.oid = am.member "
        "WHERE r.rolname = $1 AND m.rolname NOT IN ($2, CURRENT_USER)",
        {builder::Value(role), builder::Value(request.owner)});
    if (!found.ok()) return DbError::ExecutionFailed{std::move(found).error()};
    if (found->is_null(0, 0)) continue;
    return DbError::RefusedRole{role, fmt::format("has members that provisioning did not make: {}", found->text(0, 0))};
  }
  return {};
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
Result<void> check_as_admin(pool::Pool& pool, const std::function<Result<void>(statement::StatementExecutor&)>& check) {
  auto connection = pool.acquire();
  if (!connection.ok()) return DbError::QueryFailed{std::move(connection).error()};
  statement::ConnectionExecutor on_connection(**connection);
  return sql::admin_transaction(**connection, [&] { return check(on_connection); });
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
  return check_as_admin(
      *pool_, [](statement::StatementExecutor& on_connection) { return pool::check_pg_min_version(on_connection); });
}

Result<void> AdminPool::check_upgrader_permissions() const {
  const auto& home = schema();
  builder::SelectStatement select;
  select.column(builder::func("pg_catalog.has_schema_privilege",
                              {statement::current_user(), builder::val(home.name()), builder::val("CREATE")}));
  QV_TRY_VOID(check_as_admin(*pool_, [&](statement::StatementExecutor& on_connection) -> Result<void> {
    auto allowed = on_connection.run_fetch_optional_scalar<bool>(select);
    if (!allowed.ok()) return DbError::QueryFailed{std::move(allowed).error()};
    if (!allowed->value_or(false)) return DbError::MissingPrivilege{fmt::format("CREATE on schema {}", home.name())};
    auto owner = schema_owner(on_connection, home.name());
    if (!owner.ok()) return DbError::QueryFailed{std::move(owner).error()};
    if (*owner && !(*owner)->member) {
      return DbError::MissingPrivilege{fmt::format("membership of role {}", (*owner)->role)};
    }
    return {};
  }));
  if (roles_) QV_TRY_VOID(check_schema_made_by_provisioning());
  QV_DEBUG(kTarget, "db.pool.check: upgrader permissions OK");
  return {};
}

Result<void> AdminPool::check_schema_made_by_provisioning() const {
  const auto& home = schema().name();
  auto connection = pool_->acquire();
  if (!connection.ok()) return DbError::QueryFailed{std::move(connection).error()};
  return sql::admin_transaction(**connection, [&]() -> Result<void> {
    auto found =
        (*connection)
            ->query(
                "SELECT pg_catalog.pg_get_userbyid(n.nspowner), "
                "EXISTS (SELECT FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles r "
                "ON r.oid = m.roleid WHERE m.member = n.nspowner AND r.rolname = $2) "
                "AND EXISTS (SELECT FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles r "
                "ON r.oid = m.roleid WHERE m.member = n.nspowner AND r.rolname = $3) "
                "FROM pg_catalog.pg_namespace n WHERE n.nspname = $1",
                {builder::Value(home), builder::Value(roles_->in_project), builder::Value(roles_->across_projects)});
    if (!found.ok()) return DbError::QueryFailed{std::move(found).error()};
    if (found->rows() == 0 || found->text(0, 1) == "t") return {};
    return DbError::RefusedSchema{
        home, fmt::format("belongs to role {0}, which provisioning did not make its owner (it is no member of {1} and "
                          "{2}); drop it, or hand it to the owner role (ALTER SCHEMA {3} OWNER TO <owner>), and "
                          "provision again",
                          found->text(0, 0), roles_->in_project, roles_->across_projects, home)};
  });
}

Result<void> AdminPool::provision_schema(const ProvisionRequest& request) const {
  QV_DEBUG(kTarget, request_fields(request), "Provisioning schema, owner and RLS roles");
  QV_TRY_VOID(sql::check_plain_name("schema", request.schema));
  QV_TRY_VOID(sql::check_plain_name("owner role", request.owner));
  QV_TRY_VOID(sql::check_plain_name("in-project role", request.roles.in_project));
  QV_TRY_VOID(sql::check_plain_name("across-projects role", request.roles.across_projects));
  QV_TRY_VOID(refuse_role_names(request));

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
    QV_TRY_VOID(refuse_powerful_roles(**connection, request));
    QV_TRY_VOID(refuse_foreign_members(**connection, request));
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
