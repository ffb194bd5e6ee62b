/*
 * Builds the SQL text that provisioning and upgrades run, and runs statement batches inside admin
 * transactions. Role creation and membership grants are DO blocks that check the catalog first, so
 * running them again changes nothing. Passwords are read with current_setting from a named
 * setting, so they never appear in statement text. admin_transaction wraps work between
 * begin_admin and COMMIT and rolls back on any failure. execute_batch_tx_with_secrets sets its
 * secrets through set_local_secret before running the batch in that transaction.
 */
#include "qv_database/components/sql.h"

#include <fmt/format.h>

#include "qv_database/connection.h"
#include "qv_schema/schema/compose/compose.h"

namespace qv_database::components::sql {
namespace {

constexpr std::size_t kMaxNameBytes = 63;  // longer names are cut short by the server

// E.g. "qv_apiserver" passes, while "Qv", "9lives", "a-b" and "" fail. A plain name reads the same
// quoted or unquoted, because the server folds unquoted names to lower case.
bool plain(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (name.front() >= '0' && name.front() <= '9') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

using qv_schema::schema::compose::kAcrossProjectsRole;

// Creates the role when missing; a concurrent creator's duplicate is no error.
std::string create_role_sql(std::string_view role, std::string_view attributes) {
  // attributes follow CREATE ROLE, e.g. "NOBYPASSRLS NOLOGIN". The inner BEGIN block confines the
  // caught exception, so the surrounding transaction goes on.
  return fmt::format(
      "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = '{0}') THEN "
      "BEGIN CREATE ROLE \"{0}\" {1}; "
      "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END; END IF; END $$",
      role, attributes);
}

}  // namespace

Result<void> check_plain_name(std::string_view what, std::string_view name) {
  if (plain(name)) return {};
  return DbError::InvalidName{std::string(what), std::string(name)};
}

// Tries CREATE ROLE first and branches only on a duplicate. A superuser leaves the existing role
// untouched, with a warning. An admin that is already a member resets the role's password, and
// only warns if it is not allowed to. Any other admin is refused. A newly created role is granted
// to a non-superuser admin, so that it can later act as the owner.
std::string owner_role_sql(std::string_view owner, std::string_view setting) {
  return fmt::format(
      "DO $$ BEGIN EXECUTE pg_catalog.format('CREATE ROLE %I LOGIN PASSWORD %L', '{0}', "
      "pg_catalog.current_setting('{1}')); "
      "IF NOT (SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user) THEN "
      "EXECUTE pg_catalog.format('GRANT %I TO CURRENT_USER', '{0}'); END IF; "
      "EXCEPTION WHEN duplicate_object OR unique_violation THEN "
      "IF (SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user) THEN "
      "RAISE WARNING 'role % already exists; leaving it untouched (its password is not converged)', '{0}'; "
      "ELSIF pg_catalog.pg_has_role(current_user, '{0}', 'MEMBER') THEN "
      "BEGIN EXECUTE pg_catalog.format('ALTER ROLE %I WITH PASSWORD %L', '{0}', pg_catalog.current_setting('{1}')); "
      "EXCEPTION WHEN insufficient_privilege THEN "
      "RAISE WARNING 'role % already exists and is not alterable by %: %; continuing with its existing password', "
      "'{0}', current_user, SQLERRM; END; "
      "ELSE RAISE EXCEPTION 'role % already exists and was not provisioned by %; to adopt a pre-created role, "
      "GRANT it to this admin first', '{0}', current_user; END IF; END $$",
      owner, setting);
}

// IF NOT EXISTS leaves an existing schema and its owner as they are.
std::string create_schema_sql(std::string_view schema, std::string_view owner) {
  return fmt::format("CREATE SCHEMA IF NOT EXISTS \"{0}\" AUTHORIZATION \"{1}\"", schema, owner);
}

std::string create_group_role_sql(std::string_view group) { return create_role_sql(group, "NOBYPASSRLS NOLOGIN"); }

std::string create_rls_role_sql(std::string_view role) { return create_role_sql(role, "NOBYPASSRLS"); }

// Grants the group role unless role is already a member, directly or through other roles, as
// pg_has_role's MEMBER test counts. Lacking the privilege only raises a warning, so provisioning
// continues.
std::string grant_across_projects_membership_sql(std::string_view role) {
  return fmt::format(
      "DO $$ BEGIN IF NOT pg_catalog.pg_has_role('{0}', '{1}', 'MEMBER') THEN "
      "BEGIN EXECUTE pg_catalog.format('GRANT %I TO %I', '{1}', '{0}'); "
      "EXCEPTION WHEN insufficient_privilege THEN "
      "RAISE WARNING 'cannot grant % to %: %; cross-project work on this deployment will see no rows "
      "until a DBA grants it', '{1}', '{0}', SQLERRM; END; END IF; END $$",
      role, kAcrossProjectsRole);
}

// There is no exception handler here, so lacking the privilege fails the whole transaction.
std::string grant_rls_role_membership_sql(std::string_view member, std::string_view role) {
  return fmt::format(
      "DO $$ BEGIN IF NOT pg_catalog.pg_has_role('{0}', '{1}', 'MEMBER') THEN "
      "EXECUTE pg_catalog.format('GRANT %I TO %I', '{1}', '{0}'); END IF; END $$",
      member, role);
}

// Three statements: usage of the schema, the four data privileges on existing tables, and default
// privileges for tables created in the schema later. The default privileges cover only tables
// created by the role that runs the statement.
std::vector<std::string> grant_rls_role_privileges_sql(std::string_view schema, std::string_view role) {
  return {
      fmt::format("GRANT USAGE ON SCHEMA \"{0}\" TO \"{1}\"", schema, role),
      fmt::format("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA \"{0}\" TO \"{1}\"", schema, role),
      fmt::format(
          "ALTER DEFAULT PRIVILEGES IN SCHEMA \"{0}\" GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO \"{1}\"",
          schema, role),
  };
}

std::string search_path_sql(std::string_view schema) { return fmt::format("SET LOCAL search_path TO \"{0}\"", schema); }

// Hands every table-like relation, routine and extended statistics object of the schema to owner.
// Partitioned tables ('p') fall to the ELSE branch and are altered as TABLE. Objects the owner
// already holds are skipped. Any object held by neither the owner nor the current user stops the
// loop with insufficient_privilege, before it is altered.
std::string adopt_objects_sql(std::string_view schema, std::string_view owner) {
  // Indexes, triggers and owned sequences follow their tables.
  return fmt::format(
      "DO $$ DECLARE o record; BEGIN FOR o IN "
      "SELECT CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW' WHEN 'f' THEN 'FOREIGN TABLE' "
      "ELSE 'TABLE' END AS kind, pg_catalog.format('%I.%I', '{0}', c.relname) AS name, c.relowner AS holder "
      "FROM pg_catalog.pg_class c WHERE c.relnamespace = '{0}'::pg_catalog.regnamespace "
      "AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
      "UNION ALL SELECT 'ROUTINE', pg_catalog.format('%I.%I(%s)', '{0}', p.proname, "
      "pg_catalog.pg_get_function_identity_arguments(p.oid)), p.proowner "
      "FROM pg_catalog.pg_proc p WHERE p.pronamespace = '{0}'::pg_catalog.regnamespace "
      "UNION ALL SELECT 'STATISTICS', pg_catalog.format('%I.%I', '{0}', s.stxname), s.stxowner "
      "FROM pg_catalog.pg_statistic_ext s WHERE s.stxnamespace = '{0}'::pg_catalog.regnamespace "
      "LOOP CONTINUE WHEN o.holder = '{1}'::pg_catalog.regrole; "
      "IF o.holder <> (SELECT r.oid FROM pg_catalog.pg_roles r WHERE r.rolname = CURRENT_USER) THEN "
      "RAISE EXCEPTION '% % belongs to role %, not to the schema owner %, and % cannot hand it over: an upgrade "
      "hands over only what its own role holds; upgrade once as %, or drop it or hand it to % yourself', "
      "pg_catalog.lower(o.kind), o.name, o.holder::pg_catalog.regrole, '{1}', CURRENT_USER, "
      "o.holder::pg_catalog.regrole, '{1}' USING ERRCODE = 'insufficient_privilege'; END IF; "
      "EXECUTE pg_catalog.format('ALTER %s %s OWNER TO %I', o.kind, o.name, '{1}'); END LOOP; END $$",
      schema, owner);
}

// SET LOCAL reverts when the transaction ends.
std::string set_role_sql(std::string_view role) { return fmt::format("SET LOCAL ROLE \"{0}\"", role); }

// SECURITY DEFINER runs the body as the role that created the function. As a pg_temp function it
// lasts until the session ends or DISCARD TEMP runs. returns_value selects EXECUTE INTO, which
// keeps the first row's value.
const char* const kOwnerRunnerSql =
    "CREATE FUNCTION pg_temp.qv_as_owner(command pg_catalog.text, returns_value pg_catalog.bool) "
    "RETURNS pg_catalog.text LANGUAGE plpgsql SECURITY DEFINER AS $$ DECLARE result pg_catalog.text; BEGIN "
    "IF returns_value THEN EXECUTE command INTO result; ELSE EXECUTE command; END IF; RETURN result; END $$";

// The owner's code may have changed the search path: operators and types are
// named with their schema.
const char* const kRunAsOwnerSql =
    "SELECT pg_temp.qv_as_owner($1::pg_catalog.text, $2::pg_catalog.bool) FROM pg_catalog.pg_proc p "
    "WHERE p.oid OPERATOR(pg_catalog.=) "
    "'pg_temp.qv_as_owner(pg_catalog.text,pg_catalog.bool)'::pg_catalog.regprocedure AND p.prosecdef";

// kAdminSearchPathSql and kSynchronousCommitSql run first. Then all cursors are closed, and any
// deferrable trigger that backs no foreign, unique or primary key is refused. Last, DISCARD TEMP
// drops temporary objects, qv_as_owner among them.
std::vector<std::string> owner_commit_guard_sql() {
  // Deferrable foreign keys, unique and primary keys check with the server's
  // own code; constraint triggers and exclusion constraints may call any. The
  // whole database counts: the owner's code may set off a trigger on a table
  // it has no right to, through a cascade of a foreign key of another role's.
  return {
      kAdminSearchPathSql,
      kSynchronousCommitSql,
      "CLOSE ALL",
      "DO $$ DECLARE t record; BEGIN SELECT tg.tgname AS name, tg.tgrelid::pg_catalog.regclass AS tab INTO t "
      "FROM pg_catalog.pg_trigger tg WHERE tg.tgdeferrable "
      "AND NOT EXISTS (SELECT FROM pg_catalog.pg_constraint c WHERE c.oid = tg.tgconstraint "
      "AND c.contype IN ('f', 'u', 'p')) LIMIT 1; "
      "IF FOUND THEN RAISE EXCEPTION 'trigger % on % is deferrable: it would run at commit, where the upgrade "
      "cannot keep it from acting as the administrator; drop it or make it not deferrable, and upgrade again', "
      "t.name, t.tab USING ERRCODE = 'insufficient_privilege'; END IF; END $$",
      "DISCARD TEMP",
  };
}

// Runs each statement of kAdminBeginSql in turn, stopping at the first failure.
Result<void> begin_admin(client::Connection& connection) {
  for (const auto* text : kAdminBeginSql) {
    auto begun = connection.query(text);
    if (!begun.ok()) return DbError::ExecutionFailed{std::move(begun).error()};
  }
  return {};
}

// If the begin, work or COMMIT fails, a ROLLBACK is sent with its result ignored, and that first
// error is returned.
Result<void> admin_transaction(client::Connection& connection, const std::function<Result<void>()>& work) {
  auto done = [&]() -> Result<void> {
    QV_TRY_VOID(begin_admin(connection));
    QV_TRY_VOID(work());
    auto committed = connection.query("COMMIT");
    if (!committed.ok()) return DbError::ExecutionFailed{std::move(committed).error()};
    return {};
  }();
  // A failed BEGIN or COMMIT leaves no transaction; ROLLBACK then only warns.
  if (!done.ok()) (void)connection.query("ROLLBACK");
  return done;
}

Result<void> execute_batch_tx_with_secrets(client::Connection& connection, const Secrets& secrets,
                                           const std::vector<std::string>& texts) {
  // Secrets are set first, then texts run as one batch. A failure of either becomes
  // ExecutionFailed, and admin_transaction rolls the whole transaction back.
  return admin_transaction(connection, [&]() -> Result<void> {
    auto run = [&]() -> client::Result<void> {
      for (const auto& [name, value] : secrets) QV_TRY_VOID(connection::set_local_secret(connection, name, value));
      return connection::execute_batch(connection, texts);
    };
    auto done = run();
    if (!done.ok()) return DbError::ExecutionFailed{std::move(done).error()};
    return {};
  });
}

Result<void> execute_batch_tx_with_secrets(pool::Pool& pool, const Secrets& secrets,
                                           const std::vector<std::string>& texts) {
  // Acquires one connection and runs the whole transaction on it. A failed acquire is
  // ExecutionFailed, with no query sent.
  auto connection = pool.acquire();
  if (!connection.ok()) return DbError::ExecutionFailed{std::move(connection).error()};
  return execute_batch_tx_with_secrets(**connection, secrets, texts);
}

}  // namespace qv_database::components::sql
