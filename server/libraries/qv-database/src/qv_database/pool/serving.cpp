#include "qv_database/pool/serving.h"

#include "qv_common/log/log.h"
#include "qv_database/pool/state.h"
#include "qv_database/statement/catalog.h"
#include "qv_schema/schema/compose/compose.h"

namespace qv_database::pool {

namespace builder = qv_schema::builder;

Result<void> QvPool::check_db_version(const qv_schema::schema::SchemaSource& source) const {
  auto on_pool = executor();
  return pool::check_db_version(on_pool, source);
}

Result<void> QvPool::check_rls_posture() const {
  auto on_pool = executor();

  // The user who logged in is judged, whatever role its sessions start as:
  // RESET ROLE returns to it, and SET ROLE reaches any role it is a member
  // of, which then counts as its own.
  builder::SelectStatement bypass;
  bypass.column(
      builder::custom("EXISTS (SELECT FROM pg_catalog.pg_roles r WHERE (r.rolsuper OR r.rolbypassrls) "
                      "AND pg_catalog.pg_has_role(session_user, r.oid, 'MEMBER'))"));
  auto bypasses = on_pool.run_fetch_optional_scalar<bool>(bypass);
  if (!bypasses.ok()) return DbError::QueryFailed{std::move(bypasses).error()};
  if (bypasses->value_or(false)) return DbError::ServingRoleBypassesRls{};

  const auto in_project_role = statement::current_setting("qv.in_project_role");
  const auto across_projects = builder::val(qv_schema::schema::compose::kAcrossProjectsRole);
  builder::SelectStatement reach;
  reach.column(builder::func("pg_has_role", {in_project_role, across_projects, builder::val("USAGE")}));
  auto reaches = on_pool.run_fetch_optional_scalar<bool>(reach);
  if (!reaches.ok()) return DbError::QueryFailed{std::move(reaches).error()};
  if (reaches->value_or(false)) return DbError::InProjectRoleAcrossProjects{};

  // The session's setting is the user's own word: the user itself must not
  // reach the group by any membership, must belong to the role it names, and
  // its sessions must act as itself.
  const auto user = statement::session_user();
  builder::SelectStatement facts_of_user;
  facts_of_user.column(user)
      .column(builder::func("pg_has_role", {user, across_projects, builder::val("MEMBER")}))
      .column(builder::func("pg_has_role", {user, in_project_role, builder::val("MEMBER")}))
      .column(in_project_role)
      .column(statement::current_user());
  auto facts = on_pool.run(facts_of_user, statement::op::fetch_all);
  if (!facts.ok()) return DbError::QueryFailed{std::move(facts).error()};
  std::string role(facts->text(0, 0));
  if (facts->text(0, 1) == "t") return DbError::ServingRoleAcrossProjects{role};
  if (facts->text(0, 2) != "t") return DbError::ServingRoleOutsideProject{role, std::string(facts->text(0, 3))};
  if (facts->text(0, 4) != role) return DbError::ServingRoleNotSessionUser{role, std::string(facts->text(0, 4))};

  QV_DEBUG("qv_database::pool::serving", "db.pool.check: serving RLS posture OK");
  return {};
}

}  // namespace qv_database::pool
