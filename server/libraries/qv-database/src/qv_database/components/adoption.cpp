/*
 * Checks configured role names, then compares existing roles and the home schema in the catalog
 * with what provisioning makes, and refuses any difference. refuse_unlike_provisioned chains three
 * checks. Names come first, with no query. The schema's owner comes next. Each role then goes in
 * turn through differences, which queries pg_roles for attributes and pg_auth_members for the
 * groups a role belongs to and, when asked, for its members. Every difference found is paired with
 * a statement that would mend it, so a refusal tells the operator exactly what to run before the
 * role can be adopted.
 */
#include "qv_database/components/adoption.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "qv_database/components/sql.h"
#include "qv_schema/schema/compose/compose.h"

namespace qv_database::components::adoption {
namespace {

namespace builder = qv_schema::builder;
using qv_schema::schema::compose::kAcrossProjectsRole;

struct Reserved {
  std::string_view name;
  std::string_view reason;
};
// Matched exactly, after check_plain_name has admitted the name.
constexpr Reserved kReservedNames[] = {
    {"public", "is reserved by the server: a grant to it goes to every role"},
    {"none", "is reserved by the server: it names no role"},
    {"current_user", "is reserved by the server: it names the role a session acts as"},
    {"current_role", "is reserved by the server: it names the role a session acts as"},
    {"session_user", "is reserved by the server: it names the user who logged in"},
};

// The attributes of a role, in CREATE ROLE's order.
struct Attribute {
  std::string_view column;
  std::string_view keyword;
};
// Order matters: differences selects these columns in this order and reads entry i from result
// column i + 1, because column 0 holds the quoted role name.
constexpr Attribute kAttributes[] = {
    {"rolsuper", "SUPERUSER"},     {"rolcreatedb", "CREATEDB"}, {"rolcreaterole", "CREATEROLE"},
    {"rolinherit", "INHERIT"},     {"rolcanlogin", "LOGIN"},    {"rolreplication", "REPLICATION"},
    {"rolbypassrls", "BYPASSRLS"},
};

// What provisioning makes of one role.
struct Made {
  // A reference, not a copy: each Made lives in refuse_roles_unlike_provisioning's array beside
  // the strings it refers to, and is used only within that call.
  const std::string& role;
  // Whether LOGIN is expected; INHERIT is expected of every role, and every other attribute of
  // none.
  bool login;
  std::vector<std::string> groups;  // the roles it is granted, without ADMIN OPTION
  // When false the members query is skipped, so the role's members are not judged at all.
  bool members_compared;
  // Names allowed as members; any other member that is no administrator counts as a difference.
  std::vector<std::string> members;  // beside administrators
};

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The keyword CREATE ROLE takes for a value: LOGIN for true, NOLOGIN for false.
std::string keyword_of(std::string_view keyword, bool has) {
  return has ? std::string(keyword) : fmt::format("NO{}", keyword);
}

// Why `made.role` is not what provisioning makes of it; absent when it is, or
// when there is no such role.
client::Result<std::optional<std::string>> differences(client::Connection& connection, const Made& made) {
  // Builds ", r.rolsuper, r.rolcreatedb, ..." so that the query returns the quoted name, then one
  // boolean per attribute.
  std::string columns;
  for (const auto& attribute : kAttributes) columns += fmt::format(", r.{}", attribute.column);
  QV_TRY(auto role, connection.query(fmt::format("SELECT pg_catalog.quote_ident(r.rolname){} FROM "
                                                 "pg_catalog.pg_roles r WHERE r.rolname = $1",
                                                 columns),
                                     {builder::Value(made.role)}));
  // A missing role has nothing to differ from, so the result is absent, as for a matching role.
  if (role.rows() == 0) return std::optional<std::string>();
  // quote_ident's form of the name, used in the mending statements.
  const std::string name(role.text(0, 0));
  std::vector<std::string> found;
  std::vector<std::string> mends;

  std::string alter;
  for (std::size_t i = 0; i < std::size(kAttributes); ++i) {
    const auto keyword = kAttributes[i].keyword;
    // Booleans come back as text "t" or "f".
    const bool has = role.text(0, static_cast<int>(i) + 1) == "t";
    // E.g. for the owner with rolcanlogin "f": has is false and given is true, so this records
    // "NOLOGIN instead of LOGIN" and adds " LOGIN" to the ALTER ROLE.
    const bool given = keyword == "INHERIT" || (keyword == "LOGIN" && made.login);
    if (has == given) continue;
    found.push_back(fmt::format("{} instead of {}", keyword_of(keyword, has), keyword_of(keyword, given)));
    alter += " " + keyword_of(keyword, given);
  }
  // All attribute differences are mended by a single ALTER ROLE.
  if (!alter.empty()) mends.push_back(fmt::format("ALTER ROLE {}{}", name, alter));

  // The groups the role belongs to: the plain name for comparison with made.groups, the quoted one
  // for the mending statement, and whether it holds ADMIN OPTION.
  QV_TRY(auto groups, connection.query("SELECT g.rolname, pg_catalog.quote_ident(g.rolname), m.admin_option "
                                       "FROM pg_catalog.pg_auth_members m "
                                       "JOIN pg_catalog.pg_roles g ON g.oid = m.roleid "
                                       "JOIN pg_catalog.pg_roles r ON r.oid = m.member "
                                       "WHERE r.rolname = $1 ORDER BY 1",
                                       {builder::Value(made.role)}));
  for (int row = 0; row < groups.rows(); ++row) {
    const auto group = groups.text(row, 0);
    const auto quoted = groups.text(row, 1);
    // A group not in made.groups is revoked entirely; an expected group held WITH ADMIN OPTION
    // keeps the membership and loses only the option.
    if (!contains(made.groups, group)) {
      found.push_back(fmt::format("member of {}", group));
      mends.push_back(fmt::format("REVOKE {} FROM {}", quoted, name));
    } else if (groups.text(row, 2) == "t") {
      found.push_back(fmt::format("member of {} WITH ADMIN OPTION", group));
      mends.push_back(fmt::format("REVOKE ADMIN OPTION FOR {} FROM {}", quoted, name));
    }
  }

  // Superusers, roles with CREATEROLE and the acting user are left out by the query, so only the
  // remaining members are judged.
  if (made.members_compared) {
    QV_TRY(auto members, connection.query("SELECT u.rolname, pg_catalog.quote_ident(u.rolname) "
                                          "FROM pg_catalog.pg_auth_members m "
                                          "JOIN pg_catalog.pg_roles u ON u.oid = m.member "
                                          "JOIN pg_catalog.pg_roles r ON r.oid = m.roleid "
                                          "WHERE r.rolname = $1 AND NOT (u.rolsuper OR u.rolcreaterole "
                                          "OR u.rolname = CURRENT_USER) ORDER BY 1",
                                          {builder::Value(made.role)}));
    for (int row = 0; row < members.rows(); ++row) {
      const auto member = members.text(row, 0);
      if (contains(made.members, member)) continue;
      found.push_back(fmt::format("has member {}", member));
      // Here the role itself is revoked from the member, the opposite direction to the group loop.
      mends.push_back(fmt::format("REVOKE {} FROM {}", name, members.text(row, 1)));
    }
  }

  if (found.empty()) return std::optional<std::string>();
  // E.g. "differs from what provisioning makes (NOLOGIN instead of LOGIN; member of x); to adopt
  // it, first run: ALTER ROLE o LOGIN; REVOKE x FROM o".
  return std::optional<std::string>(fmt::format("differs from what provisioning makes ({}); to adopt it, first run: {}",
                                                fmt::join(found, "; "), fmt::join(mends, "; ")));
}

}  // namespace

// The plain-name check comes first, so the reserved comparisons below only ever see lower-case
// names.
Result<void> check_role_name(std::string_view what, std::string_view name) {
  // Upper-case names are no plain identifiers: the reserved ones are refused
  // in any case.
  QV_TRY_VOID(sql::check_plain_name(what, name));
  if (name.starts_with("pg_")) {
    return DbError::RefusedRole{std::string(name), "has a pg_ name, which the server keeps for its own roles"};
  }
  for (const auto& reserved : kReservedNames) {
    if (name == reserved.name) return DbError::RefusedRole{std::string(name), std::string(reserved.reason)};
  }
  return {};
}

// Makes no query, so a bad name is refused before anything reaches the database.
Result<void> refuse_role_names(const std::string& owner, const RlsRoles& roles) {
  QV_TRY_VOID(check_role_name("owner role", owner));
  QV_TRY_VOID(check_role_name("in-project role", roles.in_project));
  QV_TRY_VOID(check_role_name("across-projects role", roles.across_projects));
  // The group role counts too: an in-project role equal to qv_across_projects would itself carry
  // the across-projects grant.
  if (roles.in_project == roles.across_projects || roles.in_project == kAcrossProjectsRole) {
    return DbError::RefusedRole{roles.in_project,
                                "is an across-projects role too: in-project sessions would see every project"};
  }
  for (const auto& role : {roles.in_project, roles.across_projects}) {
    if (role == owner) return DbError::RefusedRole{role, "is the owner role too"};
  }
  return {};
}

Result<void> refuse_roles_unlike_provisioning(client::Connection& connection, const std::string& owner,
                                              const RlsRoles& roles, Stage stage) {
  const std::string group = kAcrossProjectsRole;
  const bool provisioning = stage == Stage::Provisioning;
  // The expected shape of each role. The owner logs in, belongs to both RLS roles and the group,
  // and has no members. The RLS roles have their members compared only while provisioning, when
  // the owner alone may be one. The group role belongs to nothing, and its members are never
  // compared.
  const Made made[] = {
      {owner, true, {roles.in_project, roles.across_projects, group}, true, {}},
      {roles.in_project, false, {}, provisioning, {owner}},
      {roles.across_projects, false, {group}, provisioning, {owner}},
      // Every schema's roles are its members.
      {group, false, {}, false, {}},
  };
  // Stops at the first role that differs, in the order: owner, in-project role, across-projects
  // role, group role.
  for (const auto& role : made) {
    auto reason = differences(connection, role);
    // A query error becomes QueryFailed; a difference becomes RefusedRole carrying its reason.
    if (!reason.ok()) return DbError::QueryFailed{std::move(reason).error()};
    if (*reason) return DbError::RefusedRole{role.role, std::move(**reason)};
  }
  return {};
}

Result<void> refuse_schema_not_made_by_provisioning(client::Connection& connection, const std::string& schema,
                                                    const RlsRoles& roles) {
  // The second column is true only when the schema's owner is a member of both RLS roles, which is
  // how an owner made by provisioning is recognised.
  auto found = connection.query(
      "SELECT pg_catalog.pg_get_userbyid(n.nspowner), "
      "EXISTS (SELECT FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles r "
      "ON r.oid = m.roleid WHERE m.member = n.nspowner AND r.rolname = $2) "
      "AND EXISTS (SELECT FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles r "
      "ON r.oid = m.roleid WHERE m.member = n.nspowner AND r.rolname = $3) "
      "FROM pg_catalog.pg_namespace n WHERE n.nspname = $1",
      {builder::Value(schema), builder::Value(roles.in_project), builder::Value(roles.across_projects)});
  if (!found.ok()) return DbError::QueryFailed{std::move(found).error()};
  // A missing schema passes, since provisioning creates it. E.g. an owner that is a member of the
  // in-project role only yields "f" and is refused.
  if (found->rows() == 0 || found->text(0, 1) == "t") return {};
  return DbError::RefusedSchema{
      schema, fmt::format("belongs to role {0}, which provisioning did not make its owner (it is no member of {1} and "
                          "{2}); drop it, or hand it to the owner role (ALTER SCHEMA {3} OWNER TO <owner>), and "
                          "provision again",
                          found->text(0, 0), roles.in_project, roles.across_projects, schema)};
}

// Names first, so a bad name is refused before any query runs on the connection.
Result<void> refuse_unlike_provisioned(client::Connection& connection, const std::string& schema,
                                       const std::string& owner, const RlsRoles& roles) {
  QV_TRY_VOID(refuse_role_names(owner, roles));
  QV_TRY_VOID(refuse_schema_not_made_by_provisioning(connection, schema, roles));
  return refuse_roles_unlike_provisioning(connection, owner, roles, Stage::Provisioned);
}

}  // namespace qv_database::components::adoption
