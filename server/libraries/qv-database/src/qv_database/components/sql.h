#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_database/client/connection.h"
#include "qv_database/error.h"
#include "qv_database/pool/pool.h"

// The SQL texts of provisioning and of the privilege grants, and the
// transaction that runs them. Names are put into the texts as they are: every
// caller checks them with `check_plain_name` first.
namespace qv_database::components::sql {

// The transaction-local setting that carries the owner's password.
inline constexpr const char* kOwnerPasswordSetting = "qv.owner_password";

// Refuses a name that is not a plain identifier: lower-case ASCII letters,
// digits and underscores, not starting with a digit, 1 to 63 bytes. `what`
// names the role or schema in the error.
Result<void> check_plain_name(std::string_view what, std::string_view name);

// Creates the login role `owner` with the password read from `setting`, and
// lets a non-superuser administrator act as it. An existing role is left alone
// (superuser administrator), gets the password again (administrator that is a
// member of it) or fails the statement (anyone else).
std::string owner_role_sql(std::string_view owner, std::string_view setting);
std::string create_schema_sql(std::string_view schema, std::string_view owner);
// A NOLOGIN, NOBYPASSRLS group role, created when missing.
std::string create_group_role_sql(std::string_view group);
std::string create_rls_role_sql(std::string_view role);
// Grants the across-projects group to `role`; a refusal only warns.
std::string grant_across_projects_membership_sql(std::string_view role);
std::string grant_rls_role_membership_sql(std::string_view member, std::string_view role);
// Usage of the schema and data rights on its tables, present and future.
std::vector<std::string> grant_rls_role_privileges_sql(std::string_view schema, std::string_view role);

// Name resolution of a statement run as the administrator: built-in names in
// pg_catalog only, whatever the connection string or the role's or database's
// settings say, so no schema can capture them. A home schema joins the path
// only after `set_role_sql`.
inline constexpr const char* kAdminSearchPathSql = "SET LOCAL search_path = pg_catalog, pg_temp";
// Commits wait for the server's log, whatever the session says.
inline constexpr const char* kSynchronousCommitSql = "SET LOCAL synchronous_commit = on";
// How every administrative transaction starts: read-write and committing
// synchronously whatever the session's defaults say (the connection string,
// the role's or the database's settings, which a database's owner may set),
// with the administrator's search path.
inline constexpr const char* kAdminBeginSql[] = {"BEGIN READ WRITE", kAdminSearchPathSql, kSynchronousCommitSql};
// Resolves names of the current transaction in `schema`.
std::string search_path_sql(std::string_view schema);
// Hands every table, view, routine and statistics object of `schema` that the
// current user's own role holds to `owner`; one that any other role holds (an
// object planted by a third role with CREATE on the schema, say) fails the
// statement with a message naming the object, its holder and the way out.
std::string adopt_objects_sql(std::string_view schema, std::string_view owner);
// Acts as `role` until the transaction ends.
std::string set_role_sql(std::string_view role);

// Code of the owner's (a trigger, a view over its function) that ran in the
// administrator's session after `set_role_sql` could RESET ROLE to the
// administrator. The server refuses that inside a SECURITY DEFINER function
// and in everything it calls, so the upgrade runs each of its statements as
// the owner through such a function in the session's temporary schema, made
// by the owner: `kOwnerRunnerSql` makes it, `kRunAsOwnerSql` calls it with
// the statement ($1) and whether to return its first value ($2), and returns
// no row when the function is no longer SECURITY DEFINER (the owner's code
// may replace it). Its settings (SET LOCAL) last until the transaction ends.
extern const char* const kOwnerRunnerSql;
extern const char* const kRunAsOwnerSql;
// What would otherwise run the owner's code at commit, outside the runner, or
// let it decide how the commit is made: synchronous commit is set again,
// holdable cursors are closed, any deferrable trigger of the database that
// may call code of a role's (a constraint trigger, an exclusion constraint)
// fails the statement (42501, naming the trigger and the way out), and the
// temporary schema is emptied. Run in order, as the owner, just before the
// commit.
std::vector<std::string> owner_commit_guard_sql();

// Begins an administrative transaction on `connection`: `kAdminBeginSql`; a
// failure is ExecutionFailed.
Result<void> begin_admin(client::Connection& connection);

// One administrative transaction on `connection`: `kAdminBeginSql`, `work`,
// COMMIT. Any failure rolls everything back; one of the transaction's own
// statements is ExecutionFailed.
Result<void> admin_transaction(client::Connection& connection, const std::function<Result<void>()>& work);

using Secrets = std::vector<std::pair<std::string, std::string>>;

// One administrative transaction: each secret placed into its
// transaction-local setting, then the texts in order. Any failure rolls
// everything back and is ExecutionFailed.
Result<void> execute_batch_tx_with_secrets(client::Connection& connection, const Secrets& secrets,
                                           const std::vector<std::string>& texts);
Result<void> execute_batch_tx_with_secrets(pool::Pool& pool, const Secrets& secrets,
                                           const std::vector<std::string>& texts);

}  // namespace qv_database::components::sql
