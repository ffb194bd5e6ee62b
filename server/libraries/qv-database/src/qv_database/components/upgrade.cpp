/*
 * Runs a schema's install or upgrade as one transaction on an admin-pool connection. begin takes
 * the connection and starts the transaction the administrative way. upgrade_db_version then takes
 * the schema's advisory lock, switches to the owner role, makes sure the system table exists,
 * reads the recorded version and lets UpgradeAction::plan choose what to do. After act_as_owner,
 * each statement goes through run, which wraps it in the owner's runner function, and commit runs
 * the commit guards before COMMIT. The open_ flag, cleared by commit or by a move, decides whether
 * the destructor sends ROLLBACK.
 */
#include "qv_database/components/upgrade.h"

#include <chrono>

#include <fmt/format.h>

#include "qv_common/log/log.h"
#include "qv_database/components/adoption.h"
#include "qv_database/components/sql.h"
#include "qv_database/connection.h"
#include "qv_database/pool/state.h"
#include "qv_database/statement/catalog.h"
#include "qv_schema/schema/render.h"
#include "qv_schema/system.h"

namespace qv_database::components {
namespace {

namespace builder = qv_schema::builder;
namespace log = qv_common::log;
using qv_schema::PlomtrixSystem;
using Clock = std::chrono::steady_clock;

// Log target shared by every message of the upgrade.
constexpr std::string_view kTarget = "qv_database::components::upgrade";

// Milliseconds since `since` on the steady clock, so a wall-clock change during an upgrade cannot
// make the logged duration negative or jump.
std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

// The schema name is checked before any connection is taken, so an unplain name costs no pool
// slot.
Result<UpgradeTransaction> UpgradeTransaction::begin(const AdminPool& admin) {
  const auto& schema = admin.schema().name();
  QV_TRY_VOID(sql::check_plain_name("schema", schema));
  auto connection = admin.pool()->acquire();
  if (!connection.ok()) return DbError::ExecutionFailed{std::move(connection).error()};
  UpgradeTransaction transaction(admin, std::move(connection).value());
  QV_TRY_VOID(sql::begin_admin(transaction.connection()));  // rolled back when it fails
  return transaction;
}

// The moved-from object gets open_ false, so its destructor sends no ROLLBACK on the connection it
// no longer holds.
UpgradeTransaction::UpgradeTransaction(UpgradeTransaction&& other) noexcept
    : admin_(other.admin_),
      connection_(std::move(other.connection_)),
      open_(std::exchange(other.open_, false)),
      action_(std::move(other.action_)) {}

// Runs on every exit path, including each early error return of the methods below, so a failed
// step leaves no half-done transaction behind.
UpgradeTransaction::~UpgradeTransaction() {
  // The connection goes back to the pool only outside a transaction.
  if (open_) (void)connection_->query("ROLLBACK");
}

Result<void> UpgradeTransaction::commit() {
  // The guards run only after act_as_owner succeeded; an administrator-only transaction has no
  // owner code to contain.
  if (as_owner_) {
    for (const auto& text : sql::owner_commit_guard_sql()) {
      auto guarded = connection_->query(text);
      // open_ is still true here, so the destructor sends the ROLLBACK.
      if (!guarded.ok()) return DbError::ExecutionFailed{std::move(guarded).error()};  // rolled back
    }
  }
  // Cleared before COMMIT is sent, so the destructor sends no second statement after a COMMIT that
  // the server answered with an error.
  open_ = false;
  auto committed = connection_->query("COMMIT");
  if (!committed.ok()) return DbError::ExecutionFailed{std::move(committed).error()};
  return {};
}

// Each text goes through run, so once acting as the owner a batch also runs inside the runner
// function; any value a text returns is dropped, and the batch's error becomes ExecutionFailed.
Result<void> UpgradeTransaction::execute_batch(const std::vector<std::string>& texts) {
  auto done = connection::execute_batch(texts, [&](const std::string& text) -> client::Result<void> {
    QV_TRY_VOID(run(text, false));
    return {};
  });
  if (!done.ok()) return DbError::ExecutionFailed{std::move(done).error()};
  return {};
}

// As the owner, the text and the flag are passed as parameters to kRunAsOwnerSql instead of being
// sent as SQL, so the statement runs inside the owner's SECURITY DEFINER function.
client::Result<std::optional<std::string>> UpgradeTransaction::run(std::string_view text, bool returns_value) {
  auto result = as_owner_
                    ? connection_->query(sql::kRunAsOwnerSql, {builder::Value(text), builder::Value(returns_value)})
                    : connection_->query(text);
  if (!result.ok()) return std::move(result).error();
  // The runner call yields no row when its function is no longer SECURITY DEFINER, so any count
  // other than one is reported with SQLSTATE 42501, insufficient privilege.
  if (as_owner_ && result->rows() != 1) {
    client::ClientError error;
    error.sqlstate = "42501";
    error.message =
        "the function that runs the upgrade's statements as the schema owner was replaced by one that is not "
        "SECURITY DEFINER: code of the owner's altered it";
    return error;
  }
  // Returns an empty optional when no value was asked for, when there is no row, or when the first
  // value is NULL; a missing db_version row thus reads as no recorded version.
  if (!returns_value || result->rows() == 0 || result->is_null(0, 0)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(result->text(0, 0)));
}

// Returns at once on a second call, so both upgrade_db_version and grant_rls_role_privileges may
// call it in one transaction.
Result<void> UpgradeTransaction::act_as_owner() {
  if (as_owner_) return {};
  const auto& schema = admin_->schema().name();
  statement::ConnectionExecutor on_connection(*connection_);
  auto found = schema_owner(on_connection, schema);
  if (!found.ok()) return DbError::ExecutionFailed{std::move(found).error()};
  // An empty result means the schema does not exist.
  if (!*found) return DbError::SchemaMissing{schema};
  const auto& owner = (*found)->role;
  QV_TRY_VOID(sql::check_plain_name("schema owner", owner));
  // The administrator must be a member of the owner role, or the SET ROLE below would fail.
  if (!(*found)->member) return DbError::MissingPrivilege{fmt::format("membership of role {}", owner)};
  // This step holds its own preconditions, whatever preflight said: a schema
  // that provisioning made, and roles exactly as it makes them.
  QV_TRY_VOID(adoption::refuse_unlike_provisioned(*connection_, schema, owner, admin_->roles()));
  // The owner's code may leave state in the session (settings, advisory
  // locks, listeners, prepared statements) that no later administrator may
  // inherit from the pool, whether the transaction commits or not.
  connection_.close_on_return();
  // Order matters: objects are handed to the owner while still acting as the administrator, then
  // the role switches, then names resolve in the home schema.
  for (const auto& text :
       {sql::adopt_objects_sql(schema, owner), sql::set_role_sql(owner), sql::search_path_sql(schema)}) {
    auto done = connection_->query(text);
    if (!done.ok()) return DbError::ExecutionFailed{std::move(done).error()};
  }
  // Created after SET ROLE, so the runner function is the owner's and lives in the session's
  // temporary schema.
  auto runner = connection_->query(sql::kOwnerRunnerSql);
  if (!runner.ok()) {
    // 42501 here means the owner may not create temporary objects in the database.
    if (runner.error().sqlstate == "42501") {
      return DbError::MissingPrivilege{fmt::format(
          "TEMP on the database for role {} (the upgrade runs its statements as the owner through a function in "
          "its temporary schema)",
          owner)};
    }
    return DbError::ExecutionFailed{std::move(runner).error()};
  }
  // Set only after every step succeeded, so a failure leaves run sending statements directly.
  as_owner_ = true;
  QV_DEBUG(kTarget, log::Fields({{"schema", schema}, {"owner", owner}}), "Acting as the schema owner");
  return {};
}

Result<void> UpgradeTransaction::set_local_secret(std::string_view name, std::string_view value) {
  auto done = connection::set_local_secret(*connection_, name, value);
  if (!done.ok()) return DbError::ExecutionFailed{std::move(done).error()};
  return {};
}

// Non-blocking: pg_try_advisory_xact_lock returns false at once when another transaction holds the
// key. The key hashes the text "upgrade:schema:" plus the schema name with seed 0, so for schema
// "app" every upgrade hashes "upgrade:schema:app". The lock is released when the transaction ends.
Result<void> UpgradeTransaction::lock_schema_upgrades() {
  const auto& schema = admin_->schema().name();
  builder::SelectStatement select;
  select.column(builder::func("pg_catalog.pg_try_advisory_xact_lock",
                              {builder::func("pg_catalog.hashtextextended", {builder::val("upgrade:schema:" + schema),
                                                                             builder::val(std::int32_t{0})})}));
  statement::ConnectionExecutor on_connection(*connection_);
  auto locked = on_connection.run(select, statement::op::fetch_one_scalar<bool>);
  if (!locked.ok()) return DbError::ExecutionFailed{std::move(locked).error()};
  if (!*locked) return DbError::UpgradeLocked{schema};
  return {};
}

Result<void> UpgradeTransaction::ensure_system_table() {
  builder::TableCreateStatement create(PlomtrixSystem::Table);
  create.if_not_exists()
      .column(builder::ColumnDef(PlomtrixSystem::Name).text().not_null().primary_key())
      .column(builder::ColumnDef(PlomtrixSystem::Value).text().null());
  // IF NOT EXISTS makes this a no-op when the table is already there.
  return execute_batch({qv_schema::schema::render::render_schema(std::move(create))});
}

// Only the unsigned version is formatted into the literal; 'db_version' is a fixed text.
Result<void> UpgradeTransaction::set_db_version(std::uint64_t version) {
  // The values are written into the text: the statement may run as the owner,
  // through a function that takes a statement's text alone.
  auto done = run(fmt::format("INSERT INTO {0} ({1}, {2}) VALUES ('db_version', '{3}') "
                              "ON CONFLICT ({1}) DO UPDATE SET {2} = EXCLUDED.{2}",
                              qv_schema::name_of(PlomtrixSystem::Table), qv_schema::name_of(PlomtrixSystem::Name),
                              qv_schema::name_of(PlomtrixSystem::Value), version),
                  false);
  if (!done.ok()) return DbError::ExecutionFailed{std::move(done).error()};
  return {};
}

Result<void> UpgradeTransaction::upgrade_db_version(const qv_schema::schema::SchemaSource& source) {
  const auto& schema = admin_->schema().name();
  std::uint64_t built_in = source.current_version();
  // The lock is taken first, as the administrator, so a second upgrade of the schema fails before
  // it adopts objects or touches tables.
  QV_TRY_VOID(lock_schema_upgrades());
  QV_TRY_VOID(act_as_owner());
  QV_TRY_VOID(ensure_system_table());

  auto stored = run(fmt::format("SELECT {} FROM {} WHERE {} = 'db_version'", qv_schema::name_of(PlomtrixSystem::Value),
                                qv_schema::name_of(PlomtrixSystem::Table), qv_schema::name_of(PlomtrixSystem::Name)),
                    true);
  std::optional<std::uint64_t> database;
  if (!stored.ok()) {
    // Only a missing system table is tolerated, leaving database absent; any other read error ends
    // the upgrade.
    auto error = pool::map_system_db_error(std::move(stored).error());
    if (!error.as<DbError::SystemTableMissing>()) return error;
  } else if (*stored) {
    QV_TRY(database, pool::parse_system_number("db_version", **stored));
  }

  // Stored so that action() reports the plan even when a later step fails.
  action_ = UpgradeAction::plan(database, built_in);
  auto started = Clock::now();
  if (action_->as<UpgradeAction::Install>()) {
    auto script = qv_schema::schema::install_script(source);
    QV_INFO(kTarget, log::Fields({{"schema", schema}, {"version", built_in}, {"statements", script.size()}}),
            "No existing schema found, installing it");
    QV_TRY_VOID(execute_batch(script));
    QV_TRY_VOID(set_db_version(built_in));
    QV_INFO(kTarget, log::Fields({{"schema", schema}, {"version", built_in}, {"elapsed_ms", elapsed_ms(started)}}),
            "Schema installed");
  } else if (action_->as<UpgradeAction::UpToDate>()) {
    QV_INFO(kTarget, log::Fields({{"schema", schema}, {"version", built_in}}), "Schema is up to date");
  } else if (const auto* newer = action_->as<UpgradeAction::Newer>()) {
    QV_WARN(kTarget,
            log::Fields({{"schema", schema}, {"database_version", newer->database}, {"binary_version", built_in}}),
            "Database is newer than binary");
    // The transaction is left uncommitted, so the destructor rolls it back.
    return DbError::DatabaseNewer{fmt::format("{}", newer->database), built_in};
  } else {
    auto plan = *action_->as<UpgradeAction::Upgrade>();
    QV_TRY_VOID(apply_upgrade(source, plan));
    QV_INFO(
        kTarget,
        log::Fields({{"schema", schema}, {"from", plan.from}, {"to", plan.to}, {"elapsed_ms", elapsed_ms(started)}}),
        "Schema upgraded");
  }
  return {};
}

Result<void> UpgradeTransaction::apply_upgrade(const qv_schema::schema::SchemaSource& source,
                                               const UpgradeAction::Upgrade& plan) {
  QV_INFO(kTarget,
          log::Fields({{"schema", admin_->schema().name()},
                       {"from", plan.from},
                       {"to", plan.to},
                       {"deltas", plan.versions.size()}}),
          "Upgrading schema");
  // Deltas are fetched in plan.versions order, and the up scripts below run in that order.
  std::vector<qv_schema::schema::Delta> steps;
  for (auto version : plan.versions) steps.push_back(source.delta(version));
  auto derived = qv_schema::schema::derived_scripts(source);

  // What the steps retire, newest step first, then every derived object: the
  // steps change tables that views, triggers and indexes depend on.
  std::vector<std::string> drops;
  // Retired objects are dropped newest step first. With versions {3, 4}, step 4's retired list
  // comes before step 3's, and then every derived drop.
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    drops.insert(drops.end(), step->retired.begin(), step->retired.end());
  }
  drops.insert(drops.end(), derived.drop.begin(), derived.drop.end());
  if (!drops.empty()) {
    QV_TRY_VOID(execute_batch(drops));
    QV_DEBUG(kTarget, log::Fields({{"count", drops.size()}}), "Derived objects dropped");
  }

  for (std::size_t i = 0; i < steps.size(); ++i) {
    QV_TRY_VOID(execute_batch(steps[i].up));
    QV_INFO(kTarget, log::Fields({{"target", plan.versions[i]}, {"statements", steps[i].up.size()}}),
            "Schema delta applied");
  }
  // The version is recorded before the derived objects are rebuilt, in the same transaction, so a
  // failed rebuild rolls the version back too.
  QV_TRY_VOID(set_db_version(plan.to));
  if (!derived.create.empty()) {
    QV_TRY_VOID(execute_batch(derived.create));
    QV_DEBUG(kTarget, log::Fields({{"count", derived.create.size()}}), "Derived objects rebuilt");
  }
  return {};
}

Result<void> UpgradeTransaction::grant_rls_role_privileges() {
  const auto& schema = admin_->schema().name();
  const auto& roles = admin_->roles();
  QV_TRY_VOID(sql::check_plain_name("schema", schema));
  QV_TRY_VOID(adoption::check_role_name("in-project role", roles.in_project));
  QV_TRY_VOID(adoption::check_role_name("across-projects role", roles.across_projects));
  QV_TRY_VOID(act_as_owner());
  // Each role gets the full grant batch in turn. The first ineffective grant stops the loop before
  // the second role is granted.
  for (const auto& role : {roles.in_project, roles.across_projects}) {
    (void)connection_->take_warnings();
    QV_TRY_VOID(execute_batch(sql::grant_rls_role_privileges_sql(schema, role)));
    for (const auto& warning : connection_->take_warnings()) {
      // 01007: no privileges were granted; 01006: not all privileges were granted
      if (warning.sqlstate == "01007" || warning.sqlstate == "01006") {
        return DbError::GrantIneffective{role, warning.message};
      }
    }
  }
  QV_DEBUG(kTarget, log::Fields({{"in_project", roles.in_project}, {"across_projects", roles.across_projects}}),
           "Granted RLS role privileges");
  return {};
}

}  // namespace qv_database::components
