/*
 * Builds the step into version 13 as a long ordered list of raw and rendered SQL, plus a list of
 * retired triggers, functions and indexes. It first refuses to run while live names clash. It then
 * drops orphan user-role links before adding their foreign key, adds columns and fills them from
 * existing data, and repairs worker and data-version states. Last, it recomputes transaction and
 * execution statuses with rollup backfills under a raised work_mem. Later statements rely on
 * earlier ones, so the order of d.up must be kept.
 */
#include "qv_schema/schema/deltas/v12_to_v13.h"

#include <fmt/format.h>

#include "qv_schema/schema/current/logical_function_run_inputs.h"
#include "qv_schema/schema/current/logical_function_runs.h"
#include "qv_schema/schema/current/users.h"
#include "qv_schema/schema/current/users_roles.h"
#include "qv_schema/schema/current/workers.h"
#include "qv_schema/schema/render.h"
#include "qv_schema/schema/sql/columns.h"
#include "qv_schema/schema/sql/rollup.h"

namespace qv_schema::schema::deltas::v12_to_v13 {

namespace b = builder;

namespace {

using namespace current;
using sql::rollup::All;
using sql::rollup::Any;

// The value is applied with SET LOCAL just before the two backfills and reset right after them.
// SET LOCAL would end with the transaction in any case.
constexpr const char* kWorkMem = "64MB";

// Refuses the upgrade while two live functions or tables of a collection share
// a name, listing them.
const char* const kNameCheck =
    "DO $$\n"
    "DECLARE\n"
    "  duplicates text;\n"
    "BEGIN\n"
    "  SELECT string_agg(format('%s %s in collection %s', kind, name, collection_id), '; ' ORDER BY kind, "
    "collection_id, name)\n"
    "    INTO duplicates\n"
    "    FROM (\n"
    "      SELECT 'function' AS kind, collection_id, name FROM functions\n"
    "       WHERE valid_to = 'infinity' GROUP BY collection_id, name HAVING count(*) > 1\n"
    "      UNION ALL\n"
    "      SELECT 'table' AS kind, collection_id, name FROM tables\n"
    "       WHERE valid_to = 'infinity' GROUP BY collection_id, name HAVING count(*) > 1\n"
    "    ) d;\n"
    "  IF duplicates IS NOT NULL THEN\n"
    "    RAISE EXCEPTION 'Live names must be unique within a collection; rename or delete one of each, then upgrade "
    "again: %', duplicates;\n"
    "  END IF;\n"
    "END $$";

// Every input that came from a dependency gets the table version valid when
// its run was triggered, found through the dependency version valid for the
// run's function version.
const char* const kInputTableVersions =
    "UPDATE \"logical_function_run_inputs\" AS i SET \"requirement_table_version_id\" = t.\"id\"\n"
    "FROM \"logical_function_runs\" AS r, \"functions\" AS f, \"dependencies\" AS d, \"tables\" AS t\n"
    "WHERE i.\"requirement_dependency_pos\" IS NOT NULL\n"
    "  AND r.\"id\" = i.\"logical_function_run_id\"\n"
    "  AND f.\"id\" = r.\"function_version_id\"\n"
    "  AND d.\"function_id\" = r.\"function_id\" AND d.\"dep_pos\" = i.\"requirement_dependency_pos\"\n"
    "  AND d.\"valid_from\" <= f.\"valid_from\" AND f.\"valid_from\" < d.\"valid_to\"\n"
    "  AND t.\"table_id\" = d.\"table_id\"\n"
    "  AND t.\"valid_from\" <= r.\"triggered_on\" AND r.\"triggered_on\" < t.\"valid_to\"";

// Stopping workers of disabled functions are stopped.
const char* const kStoppedWorkers =
    "UPDATE workers\n"
    "SET status = 'SP', ended_on = transaction_timestamp()\n"
    "WHERE status = 'SPS'\n"
    "  AND NOT worker_enabled\n"
    "  AND worker_type IN ('CT', 'ST')";

// Versions without data of runs not in status D become pending.
const char* const kPendingVersions =
    "UPDATE physical_table_data_versions t\n"
    "SET valid_to = t.valid_from\n"
    "FROM physical_function_runs r\n"
    "WHERE r.id = t.physical_function_run_id\n"
    "  AND t.has_data IS NULL\n"
    "  AND r.status <> 'D'\n"
    "  AND t.valid_to IS DISTINCT FROM t.valid_from";

// The other versions of each logical version that now has a pending one are
// chained again, the pending ones left out.
const char* const kRechainedVersions =
    "UPDATE physical_table_data_versions t\n"
    "SET valid_to = n.next_valid_from\n"
    "FROM (\n"
    "    SELECT id, COALESCE(\n"
    "        LEAD(valid_from) OVER (PARTITION BY logical_table_data_version_id ORDER BY valid_from, id),\n"
    "        'infinity'\n"
    "    ) AS next_valid_from\n"
    "    FROM physical_table_data_versions\n"
    "    WHERE valid_to IS DISTINCT FROM valid_from\n"
    "      AND logical_table_data_version_id IN (\n"
    "          SELECT logical_table_data_version_id FROM physical_table_data_versions WHERE valid_to = valid_from\n"
    "      )\n"
    ") AS n\n"
    "WHERE t.id = n.id\n"
    "  AND t.valid_to IS DISTINCT FROM n.next_valid_from";

// Fills the fields that both rollups share. Parent and child both use a column named status. Start
// and end times come from physical_function_runs, matched on the same parent column as the
// children. C, X and Y are the terminal statuses.
sql::rollup::RollupDef rollup(std::string parent_table, std::string child_table, std::string parent_column) {
  sql::rollup::RollupDef def;
  def.parent_table = std::move(parent_table);
  def.parent_id = "id";
  def.parent_status = "status";
  def.parent_started_on = "started_on";
  def.parent_ended_on = "ended_on";
  def.child_table = std::move(child_table);
  def.child_parent_id = parent_column;
  def.child_status = "status";
  def.attempt_table = "physical_function_runs";
  // parent_column is moved only here, after being copied into child_parent_id. Swapping these
  // lines would leave child_parent_id holding a moved-from string.
  def.attempt_parent_id = std::move(parent_column);
  def.attempt_started_on = "started_on";
  def.attempt_ended_on = "ended_on";
  def.terminal_statuses = {"C", "X", "Y"};
  return def;
}

// Transactions from their runs.
sql::rollup::RollupDef transactions() {
  auto def = rollup("transactions", "logical_function_runs", "transaction_id");
  // Each rule maps a set of logical run statuses to a transaction status. S, RR, RS, R and E lead
  // to R under Any, as does D. F and H lead to L, Y leads to Y, and C leads to C only under All.
  // default_status is X.
  def.ladder = {All{{"S"}, "S"},      Any{{"S", "RR", "RS", "R", "E"}, "R"},
                Any{{"F", "H"}, "L"}, Any{{"Y"}, "Y"},
                Any{{"D"}, "R"},      All{{"C"}, "C"}};
  def.default_status = "X";
  return def;
}

// Executions from their transactions.
sql::rollup::RollupDef executions() {
  auto def = rollup("executions", "transactions", "execution_id");
  // This ladder reads the statuses S, R and L, which are the transaction statuses the transactions
  // ladder produces. The transactions backfill must therefore run before this one. default_status
  // is F.
  def.ladder = {All{{"S"}, "S"}, Any{{"S", "R"}, "R"}, Any{{"L"}, "L"}};
  def.default_status = "F";
  return def;
}

}  // namespace

Delta delta() {
  using users::Users;
  using users_roles::UsersRoles;
  using I = logical_function_run_inputs::LogicalFunctionRunInputs;
  using W = workers::Workers;
  using L = logical_function_runs::LogicalFunctionRuns;

  b::SelectStatement user_ids;
  user_ids.column(b::col(Users::Id)).from(b::table(Users::Table));
  b::DeleteStatement orphans(UsersRoles::Table);
  // Deletes the users_roles rows whose UserId is not in users. Without this, adding the foreign
  // key next would fail on the first orphan. Users::Id is NOT NULL, so the NOT IN subquery returns
  // no null.
  orphans.and_where(b::not_in_subquery(b::col(UsersRoles::UserId), std::move(user_ids)));
  b::TableAlterStatement user_key(UsersRoles::Table);
  // Both actions are Restrict, so deleting a user, or changing its id, is refused while any role
  // link names it. Passing nullopt as the name leaves the constraint name to the database.
  user_key.add_foreign_key({std::nullopt,
                            {UsersRoles::UserId},
                            Users::Table,
                            {Users::Id},
                            b::ForeignKeyAction::Restrict,
                            b::ForeignKeyAction::Restrict});
  b::TableAlterStatement input_version(I::Table);
  // The new column is filled by kInputTableVersions, which comes right after this ALTER in d.up.
  input_version.add_column(sql::id_column(I::RequirementTableVersionId));
  b::TableAlterStatement retries(W::Table);
  // Failures gets a default of 0. The later statements in d.up set any null values to 0 and only
  // then add NOT NULL. message_status is dropped in the same ALTER.
  retries.add_column(std::move(b::ColumnDef(W::Failures).integer().default_value(b::val(0))))
      .add_column(std::move(b::ColumnDef(W::RetryAt).timestamp_with_time_zone()))
      .add_column(std::move(b::ColumnDef(W::DestinationWriteOn).timestamp_with_time_zone()))
      .drop_column("message_status");
  b::TableAlterStatement recoveries(L::Table);
  // Recoveries is NOT NULL with a default of 0, so existing runs get 0 in the same statement.
  recoveries.add_column(std::move(b::ColumnDef(L::Recoveries).integer().not_null().default_value(b::val(0))));

  Delta d;
  // The name constraints on projects and roles are dropped with IF EXISTS, so the step runs
  // whether or not they exist. kPendingVersions must come before kRechainedVersions. For example,
  // with versions a, b and c of one logical version starting at 1, 2 and 3, where b is pending, b
  // gets valid_to 2. Rechaining then gives a valid_to 3 and c infinity. The transactions backfill
  // precedes the executions backfill.
  d.up = {kNameCheck, "ALTER TABLE projects DROP CONSTRAINT IF EXISTS projects_name_key",
          "ALTER TABLE roles DROP CONSTRAINT IF EXISTS roles_name_key", render::render_query(std::move(orphans)),
          render::render_schema(std::move(user_key)), render::render_schema(std::move(input_version)),
          kInputTableVersions, render::render_schema(std::move(retries)),
          "UPDATE workers SET failures = 0 WHERE failures IS NULL",
          "ALTER TABLE workers ALTER COLUMN failures SET NOT NULL", kStoppedWorkers,
          render::render_schema(std::move(recoveries)),
          // The stand-in function version of the step into 8 served only its
          // rows; new runs name their function version.
          "ALTER TABLE logical_function_runs ALTER COLUMN function_version_id DROP DEFAULT", kPendingVersions,
          kRechainedVersions, fmt::format("SET LOCAL work_mem = '{0}'", kWorkMem),
          render::render_query(transactions().backfill()), render::render_query(executions().backfill()),
          "RESET work_mem", render::update_db_version(13)};
  // Each retired statement uses IF EXISTS, so it succeeds whether or not the object is present.
  d.retired = {"DROP TRIGGER IF EXISTS logical_function_runs__sticky_terminals ON logical_function_runs",
               "DROP FUNCTION IF EXISTS logical_function_runs__sticky_terminals_fn()"};
  for (auto index : {"collections___project_id__name___idx", "functions___collection_id__name___current_idx",
                     "groups___project_id__name___idx", "metrics_facts___table_version_id___written___idx",
                     "sessions___status___idx", "tables___collection_id__name___current_idx"}) {
    // Each listed index gets its own IndexDropStatement with if_exists, rendered and appended
    // after the trigger and function drops.
    d.retired.push_back(render::render_schema(b::IndexDropStatement(index).if_exists()));
  }
  // The Delta carries both lists: up for the upgrade and retired for the drops gathered above.
  return d;
}

}  // namespace qv_schema::schema::deltas::v12_to_v13
