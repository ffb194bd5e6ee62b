// The installed current catalogue, read back from information_schema and
// pg_catalog and held against its definition table by table.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "catalogue_fixture.h"
#include "qv_schema/schema/current/users.h"

using namespace qv_test;

namespace {

// Each test gets its own freshly installed catalogue from InstalledCatalogue::SetUp, which runs
// before every test; this empty subclass only gives the tests below their suite name.
class Catalogue : public InstalledCatalogue {};

// Columns as "name type null [=default]": types tc (text COLLATE "C"), t, b
// (bigint), i (integer), bool, ts (timestamp with time zone), jsonb; ! is NOT
// NULL, ? nullable; =project is the default from the app.project_id setting.
const std::map<std::string, std::string> kColumns = {
    {"plomtrix_system", "name t!, value t?"},
    {"users",
     "id tc!, name t!, full_name t!, email t?, created_on ts!, created_by_id tc!, modified_on ts!, "
     "modified_by_id tc!, password_hash t!, password_set_on ts!, password_must_change bool!, enabled bool!, "
     "system bool!"},
    {"service_tokens",
     "id tc!, user_id tc!, slot i!, digest t!, hint t!, comment t?, created_on ts!, expires_on ts!, "
     "last_used_on ts?, scope t!, system bool!"},
    {"groups",
     "id tc!, project_id tc! =project, name t!, description t!, created_on ts!, created_by_id tc!, "
     "modified_on ts!, modified_by_id tc!, system bool!, kind t!"},
    {"projects",
     "id tc!, name t!, description t!, base_path t!, created_on ts!, created_by_id tc!, modified_on ts!, "
     "modified_by_id tc!, name_when_deleted t?"},
    {"connections",
     "id tc!, project_id tc! =project, kind t!, created_on ts!, created_by_id tc!, modified_on ts!, "
     "modified_by_id tc!"},
    {"collections",
     "id tc!, project_id tc! =project, name t!, description t!, created_on ts!, created_by_id tc!, "
     "modified_on ts!, modified_by_id tc!, name_when_deleted t?, group_id tc!, base_path t?, "
     "collection_type t!, connection_id tc?"},
    {"roles",
     "id tc!, name t!, description t!, created_on ts!, created_by_id tc!, modified_on ts!, "
     "modified_by_id tc!, kind t!, project_id tc?, fixed bool!"},
    {"users_roles", "id tc!, user_id tc!, role_id tc!, added_on ts!, added_by_id tc!, fixed bool!"},
    {"sessions",
     "access_token_id tc!, refresh_token_id tc!, user_id tc!, created_on ts!, expires_on ts!, "
     "status_change_on ts!, status t!"},
    {"permissions",
     "id tc!, role_id tc!, permission_type t!, entity_type t!, entity_id tc!, granted_by_id tc!, "
     "granted_on ts!, fixed bool!"},
    {"bundles",
     "id tc!, project_id tc! =project, collection_id tc!, hash t!, base_path t!, status t!, "
     "created_on ts!, created_by_id tc!"},
    {"functions",
     "id b!, project_id tc! =project, collection_id tc!, name t!, description t!, decorator t!, "
     "runtime_values t!, function_id tc!, base_path t?, stage_id tc!, stage_base_path t!, "
     "storage_version t!, bundle_id tc!, snippet t!, valid_from ts!, defined_by_id tc!, status t!, "
     "connector t?, connection t?, enabled bool? =true, valid_to ts!, function_type t!, "
     "parent_function_id tc?"},
    {"function_patches",
     "id b!, project_id tc! =project, parent_function_version_id b!, function_id tc!, "
     "collection_id tc!, snippet t!, bundle_id tc!, runtime_values t!, description t!, "
     "valid_from ts!, defined_by_id tc!, status t!, valid_to ts!"},
    {"tables",
     "id tc!, project_id tc! =project, collection_id tc!, table_id tc!, name t!, function_id tc?, "
     "function_version_id b!, function_param_pos i?, private bool!, partitioned bool?, valid_from ts!, "
     "defined_by_id tc!, status t!, table_type t! ='R'::text, valid_to ts!, parent_table_id tc?"},
    {"dependencies",
     "id tc!, project_id tc! =project, collection_id tc!, dependency_id tc!, function_id tc!, "
     "table_collection_id tc!, table_function_id tc!, table_id tc!, table_versions t!, dep_pos i!, "
     "valid_from ts!, defined_by_id tc!, system bool!, valid_to ts!"},
    {"triggers",
     "id tc!, project_id tc! =project, collection_id tc!, trigger_id tc!, function_id tc!, "
     "trigger_by_collection_id tc!, trigger_by_function_id tc!, trigger_by_table_id tc!, status t!, "
     "valid_from ts!, defined_by_id tc!, system bool!, valid_to ts!"},
    {"executions",
     "id b!, project_id tc! =project, name t?, collection_id tc!, function_version_id b!, "
     "triggered_on ts!, triggered_by_id tc!, recursion_options jsonb?, function_id tc! =''::text, "
     "trigger_type t! ='M'::text, external_uid t?, status t! ='S'::text, started_on ts?, ended_on ts?"},
    {"transactions",
     "id b!, project_id tc! =project, collection_id tc!, execution_id b!, transaction_by t!, "
     "transaction_key t!, triggered_on ts!, triggered_by_id tc!, group_id tc!, status t! ='S'::text, "
     "started_on ts?, ended_on ts?"},
    {"logical_function_runs",
     "id b!, project_id tc! =project, collection_id tc!, execution_id b!, transaction_id b!, "
     "function_id tc!, function_version_id b!, trigger t!, triggered_on ts!, "
     "triggered_by_id tc!, status t!, group_id tc!, recoveries i! =0"},
    {"logical_table_data_versions",
     "id b!, project_id tc! =project, collection_id tc!, execution_id b!, "
     "transaction_id b!, table_id tc!, producer_logical_function_run_id b?, "
     "function_param_pos i?, private bool!, triggered_on ts!, triggered_by_id tc!, "
     "group_id tc!"},
    {"physical_function_runs",
     "id b!, project_id tc! =project, collection_id tc!, function_version_id b!, "
     "function_version_patch_id b?, execution_id b!, transaction_id b!, valid_from ts!, "
     "triggered_by_id tc!, trigger t!, dispatched_on ts?, started_on ts?, ended_on ts?, "
     "function_id tc! =''::text, status t!, base_path t!, logical_function_run_id b!, "
     "valid_to ts!"},
    {"physical_table_data_versions",
     "id b!, project_id tc! =project, collection_id tc!, table_id tc!, name t!, "
     "table_version_id tc!, function_version_id b!, function_version_patch_id b?, "
     "has_data bool?, schema_changed bool?, column_count b?, row_count b?, "
     "data_bytes b?, schema_hash t?, columnar_lineage t?, execution_id b!, "
     "transaction_id b!, physical_function_run_id b!, function_param_pos i!, "
     "with_data_table_data_version_id b?, valid_from ts!, base_path t!, "
     "logical_table_data_version_id b!, valid_to ts!"},
    {"table_partitions",
     "id tc!, project_id tc! =project, collection_id tc!, table_id tc!, table_version_id tc!, "
     "function_version_id b!, table_data_version_id b!, partition_key t?, partition_deleted bool?"},
    {"workers",
     "id b!, project_id tc! =project, collection_id tc!, execution_id b?, transaction_id b?, "
     "function_version_id b!, physical_function_run_id b?, started_on ts?, ended_on ts?, status t!, "
     "worker_type t!, worker_enabled bool!, worker_config t?, failures i! =0, retry_at ts?, "
     "destination_write_on ts?"},
    {"logical_function_run_inputs",
     "id tc!, project_id tc! =project, collection_id tc!, execution_id b!, "
     "transaction_id b!, logical_function_run_id b!, "
     "requirement_logical_table_data_version_id b?, requirement_input_idx i?, "
     "requirement_dependency_pos i?, requirement_version_pos i!, "
     "requirement_table_version_id tc?"},
    {"metrics_facts",
     "ts ts!, ts_hour_ms b!, ts_day_ms b!, ts_week_ms b!, ts_month_ms b!, project_id tc! =project, "
     "from_group_id tc?, from_collection_id tc?, group_id tc!, collection_id tc!, execution_id b!, "
     "transaction_id b!, function_id tc!, function_run_id b!, attempt_id b!, attempt_outcome t!, "
     "run_status t!, replay b!, current bool!, run_has_inputs bool!, run_has_outputs bool!, side t!, "
     "table_id tc?, table_version_id b?, private bool!, has_data bool!, row_count b!, data_bytes b!, "
     "first_consumed_on ts?, edge_kind t?, edge_first bool!, edge_first_group bool!"},
};

// Foreign keys as "column>table", in declaration order; all RESTRICT both ways.
const std::map<std::string, std::string> kForeignKeys = {
    {"service_tokens", "user_id>users"},
    {"collections", "group_id>groups, connection_id>connections"},
    {"roles", "project_id>projects"},
    {"users_roles", "user_id>users, role_id>roles"},
    {"permissions", "role_id>roles"},
    {"bundles", "collection_id>collections"},
    {"functions", "collection_id>collections"},
    {"function_patches", "parent_function_version_id>functions"},
    {"tables", "collection_id>collections, function_version_id>functions"},
    {"dependencies", "collection_id>collections"},
    {"triggers", "collection_id>collections"},
    {"executions", "collection_id>collections, function_version_id>functions"},
    {"transactions", "collection_id>collections, execution_id>executions, group_id>groups"},
    {"logical_function_runs",
     "collection_id>collections, group_id>groups, execution_id>executions, transaction_id>transactions"},
    {"logical_table_data_versions",
     "collection_id>collections, group_id>groups, execution_id>executions, "
     "transaction_id>transactions, producer_logical_function_run_id>logical_function_runs"},
    {"physical_function_runs",
     "logical_function_run_id>logical_function_runs, collection_id>collections, "
     "function_version_id>functions, function_version_patch_id>function_patches, "
     "execution_id>executions"},
    {"physical_table_data_versions",
     "logical_table_data_version_id>logical_table_data_versions, collection_id>collections, "
     "function_version_id>functions, function_version_patch_id>function_patches, execution_id>executions, "
     "physical_function_run_id>physical_function_runs"},
    {"table_partitions",
     "collection_id>collections, function_version_id>functions, table_data_version_id>physical_table_data_versions"},
    {"workers",
     "collection_id>collections, execution_id>executions, transaction_id>transactions, "
     "function_version_id>functions, physical_function_run_id>physical_function_runs"},
    {"logical_function_run_inputs",
     "collection_id>collections, execution_id>executions, transaction_id>transactions, "
     "logical_function_run_id>logical_function_runs, "
     "requirement_logical_table_data_version_id>logical_table_data_versions"},
};

// Every index the schema must hold, except those named with a trailing _pkey or _key. The query in
// IndexesAndStatistics filters those out, so key and unique constraints are checked through
// pg_constraint instead. Order does not matter because both sides are turned into sets, but an
// entry listed twice would fail the size check that follows the set check.
const char* const kIndexes[] = {
    "service_tokens___user_id__slot___idx",
    "groups___name___idx",
    "groups___project_id__name___uidx",
    "projects___name___live_uidx",
    "projects___resolved_name___idx",
    "collections___project_id__resolved_name___idx",
    "collections___group_id__project_id___idx",
    "collections___project_id__name___live_uidx",
    "collections___project_id__id___idx",
    "roles___project_id___idx",
    "roles___name___uidx",
    "users_roles___role_id__id___idx",
    "roles___user_id__role_id___idx",
    "sessions___expires_on___idx",
    "sessions___user_id___idx",
    "permissions___role_id__permission_type__entity___idx",
    "functions___collection_id__name___idx",
    "functions___collection_id__name___current_uidx",
    "functions___project_id__status___current_idx",
    "functions___project_id__id___idx",
    "functions___function_id__valid_from__id___idx",
    "functions___parent_function_id___current_idx",
    "functions___function_id___current_uidx",
    "function_patches___function_id__valid_from___idx",
    "function_patches___parent_fv_id__valid_from__id___idx",
    "function_patches___parent_function_version_id___current_uidx",
    "tables___collection_id__name___current_uidx",
    "tables___project_id__status___current_idx",
    "tables___project_id__id___idx",
    "tables___collection_id__name___idx",
    "tables___function_version_id___idx",
    "tables___function_id__status___idx",
    "tables___table_id__valid_from__id___idx",
    "tables___table_id___current_uidx",
    "tables___function_id___current_idx",
    "dependencies___project_id___current_idx",
    "dependencies___project_id__id___idx",
    "dependencies___table_id___current_idx",
    "dependencies___table_id___idx",
    "dependencies___dependency_id__valid_from__id___idx",
    "dependencies___function_id___idx",
    "dependencies___dependency_id___current_uidx",
    "dependencies___function_id___current_idx",
    "triggers___project_id__status___current_idx",
    "triggers___project_id__id___idx",
    "triggers___trigger_by_table_id___current_idx",
    "triggers___trigger_by_table_id___idx",
    "triggers___function_id___idx",
    "triggers___trigger_id__valid_from__id___idx",
    "triggers___trigger_id___current_uidx",
    "triggers___function_id___current_idx",
    "executions___fv_id__trigger_type__triggered_on___idx",
    "executions___project_id__triggered_on__id___idx",
    "executions___project_id__id___idx",
    "executions___triggered_on__id___idx",
    "executions___collection_id__triggered_on__id___idx",
    "executions___project_id__status__triggered_on__id___idx",
    "executions___function_id__external_uid___idx",
    "transactions___group_id__project_id___idx",
    "transactions___execution_id__triggered_on__id___idx",
    "transactions___project_id__id___idx",
    "transactions___project_id__triggered_on__id___idx",
    "transactions___triggered_on__id___idx",
    "transactions___project_id__status__triggered_on__id___idx",
    "transactions___project_id__started_on__id___idx",
    "logical_function_runs___group_id__project_id___idx",
    "logical_function_runs___status__project_id__triggered_on___idx",
    "logical_function_runs___project_id__id___idx",
    "logical_function_runs___function_version_id___idx",
    "logical_function_runs___execution_id__function_id___idx",
    "logical_function_runs___function_id__triggered_on__id___idx",
    "logical_function_runs___execution_id__status___idx",
    "logical_function_runs___transaction_id__status___idx",
    "logical_function_runs___triggered_on__id___idx",
    "logical_function_runs___project_id__triggered_on__id___idx",
    "logical_function_runs___collection_id__triggered_on__id___idx",
    "logical_function_runs___execution_id__triggered_on__id___idx",
    "logical_function_runs___transaction_id__triggered_on__id___idx",
    "logical_table_data_versions___group_id__project_id___idx",
    "logical_table_data_versions___table_id__triggered_on__id___idx",
    "ltdv___producer_logical_function_run_id___idx",
    "logical_table_data_versions___execution_id__table_id___idx",
    "logical_table_data_versions___project_id__id___idx",
    "ltdv___collection_id__triggered_on__id___idx",
    "ltdv___execution_id__triggered_on__id___idx",
    "pfr___status__project_id__valid_from___idx",
    "pfr___status__project_id__dispatched_on___idx",
    "pfr___project_id__execution_id__started_on__ended_on___idx",
    "pfr___project_id__transaction_id__started_on__ended_on___idx",
    "pfr___function_version_patch_id___idx",
    "pfr___function_version_id___idx",
    "pfr___project_id__id___idx",
    "pfr___logical_function_run_id___current_uidx",
    "pfr___logical_function_run_id__valid_from__id___idx",
    "ptdv___physical_function_run_id__table_id___uidx",
    "ptdv___logical_table_data_version_id___current_uidx",
    "ptdv___project_id__id___idx",
    "ptdv___logical_table_data_version_id__valid_from__id___idx",
    "workers___collection_id___idx",
    "workers___function_version_id__worker_type___idx",
    "workers___enabled__worker_type__status__project_id__id___idx",
    "workers___started_on__id___idx",
    "workers___project_id__started_on__id___idx",
    "workers___project_id__status__started_on__id___idx",
    "workers___project_id__id___idx",
    "workers___physical_function_run_id___idx",
    "logical_function_run_inputs___logical_function_run_id___idx",
    "logical_function_run_inputs___execution_id___idx",
    "lfri___requirement_logical_table_data_version_id___idx",
    "metrics_facts___project_id__ts___idx",
    "metrics_facts___ts___idx",
    "metrics_facts___function_run_id___idx",
    "metrics_facts___attempt_id___idx",
    "metrics_facts___table_version_id__side___idx",
};

// Every view in the schema. ViewsSelectWithoutErrorAndTriggersArePresent compares this list as a
// set with information_schema.views and also runs a SELECT against each name. A view added to the
// install script must be added here, or the set comparison fails.
const char* const kViews[] = {
    "users__with_names",
    "service_tokens__with_names",
    "groups__with_names",
    "projects_resolved",
    "projects_active",
    "projects__with_names",
    "collections_resolved",
    "collections_active",
    "collections__with_names",
    "roles__with_names",
    "users_roles__with_names",
    "sessions__with_names",
    "permissions__with_names",
    "functions__with_names",
    "function_patches__with_names",
    "function_versions__with_names",
    "tables__with_names",
    "dependencies__with_names",
    "triggers__with_names",
    "triggers__read",
    "executions__with_names",
    "transactions__with_names",
    "function_runs__with_names",
    "table_data_versions__with_names",
    "logical_table_data_versions__active",
    "physical_function_runs__with_names",
    "physical_table_data_versions__with_function",
    "physical_table_data_versions__with_names",
    "workers__with_names",
};

// Triggers as "table.trigger".
const char* const kTriggers[] = {
    "functions.functions__scd2_close",
    "function_patches.function_patches__scd2_close",
    "function_patches.function_patches__immutable_no_update",
    "function_patches.function_patches__immutable_no_delete",
    "tables.tables__scd2_close",
    "dependencies.dependencies__scd2_close",
    "triggers.triggers__scd2_close",
    "logical_function_runs.logical_function_runs__transitions",
    "physical_function_runs.physical_function_runs__scd2_close",
    "physical_function_runs.physical_function_runs__open_after_end",
    "physical_function_runs.physical_function_runs__transitions",
    "physical_table_data_versions.physical_table_data_versions__scd2_close",
    "physical_table_data_versions.physical_table_data_versions__scd2_settle",
    "workers.workers__transitions",
};

// Tables that must have row level security both enabled and forced. These are the same 19 tables
// whose project_id column defaults to =project in kColumns. The policy count in
// RowLevelSecurityOnTheProjectScopedTables is 38, which is 19 times 2, so growing this list means
// revisiting that number.
const char* const kProjectScoped[] = {
    "groups",
    "connections",
    "collections",
    "bundles",
    "functions",
    "function_patches",
    "tables",
    "dependencies",
    "triggers",
    "executions",
    "transactions",
    "physical_function_runs",
    "physical_table_data_versions",
    "table_partitions",
    "workers",
    "logical_function_runs",
    "logical_table_data_versions",
    "logical_function_run_inputs",
    "metrics_facts",
};

// Turns query rows into an ordered set, so comparisons ignore the order the database returns rows
// in. Duplicate rows collapse into one entry, so a repeated row cannot be detected through this
// helper alone.
std::set<std::string> sorted(const std::vector<std::string>& items) { return {items.begin(), items.end()}; }

// Same as the vector overload, but for the fixed lists above. N is deduced from the array, so
// adding an entry to a list needs no separate count.
template <std::size_t N>
std::set<std::string> sorted(const char* const (&items)[N]) {
  // The set's range constructor turns each const char* into a std::string, so these sets compare
  // equal to the ones built from query rows.
  return {std::begin(items), std::end(items)};
}

}  // namespace

// Reads every base table back from information_schema, renders it in the kColumns shorthand, and
// checks in both directions. Every expected table must match exactly, and no table may exist that
// kColumns lacks.
TEST_F(Catalogue, TablesColumnsTypesNullabilityAndDefaults) {
  // One row per base table, as "table|columns". Columns are joined in ordinal_position order, so
  // column order is part of what is checked. Text with collation C becomes "tc", and text without
  // a collation gets a NULL collation_name, which falls to the empty branch and gives plain "t".
  // Types not listed, such as jsonb, pass through as their data_type. Defaults other than the
  // project setting are printed verbatim, so tables.table_type NOT NULL DEFAULT 'R'::text renders
  // as "table_type t! ='R'::text". Views are excluded by the BASE TABLE filter.
  auto rows = column_of(db(), R"(
    SELECT table_name || '|' || string_agg(
             column_name || ' ' ||
             CASE data_type WHEN 'text' THEN 't' || CASE WHEN collation_name = 'C' THEN 'c' ELSE '' END
                            WHEN 'bigint' THEN 'b' WHEN 'integer' THEN 'i' WHEN 'boolean' THEN 'bool'
                            WHEN 'timestamp with time zone' THEN 'ts' ELSE data_type END ||
             CASE is_nullable WHEN 'NO' THEN '!' ELSE '?' END ||
             CASE WHEN column_default IS NULL THEN ''
                  WHEN column_default = 'NULLIF(current_setting(''app.project_id''::text, true), ''''::text)'
                    THEN ' =project'
                  ELSE ' =' || column_default END,
             ', ' ORDER BY ordinal_position)
    FROM information_schema.columns
    WHERE table_schema = current_schema() AND table_name IN (
      SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() AND table_type = 'BASE TABLE')
    GROUP BY table_name)");
  // Keyed by table name so the comparisons below can look tables up without relying on row order.
  std::map<std::string, std::string> found;
  for (const auto& row : rows) {
    // Table names contain no '|', so the first bar separates the name from the column list.
    auto bar = row.find('|');
    found[row.substr(0, bar)] = row.substr(bar + 1);
  }
  // kColumns has 27 entries. This count runs before the loop below, because that loop can add
  // entries to found.
  EXPECT_EQ(found.size(), 27u);  // 26 catalogue tables and the system table
  // found[table] inserts an empty string for a table the database lacks, so a missing table shows
  // up as a mismatch against an empty value rather than as a crash.
  for (const auto& [table, columns] : kColumns) EXPECT_EQ(found[table], columns) << table;
  // Only the check in this direction catches a table the install created that kColumns does not
  // describe. Any entries inserted by the previous loop come from kColumns, so they pass here.
  for (const auto& [table, columns] : found) EXPECT_TRUE(kColumns.count(table)) << "unexpected table " << table;
}

// Checks primary, unique and check constraints by table and column, then checks the exact check
// expression, then checks every foreign key's column, target and actions.
TEST_F(Catalogue, KeysChecksAndForeignKeys) {
  // Each constraint becomes "table kind columns", for example "service_tokens c slot", with
  // multi-column keys joined by commas in attnum order. Tables print without a schema prefix
  // because current_schema() is on the search path.
  auto keys = column_of(db(), R"(
    SELECT c.conrelid::regclass::text || ' ' || c.contype::text || ' ' ||
           (SELECT string_agg(a.attname, ',' ORDER BY a.attnum) FROM pg_attribute a
            WHERE a.attrelid = c.conrelid AND a.attnum = ANY (c.conkey))
    FROM pg_constraint c JOIN pg_class t ON t.oid = c.conrelid
    WHERE t.relnamespace = current_schema()::regnamespace AND c.contype IN ('p', 'u', 'c')
    ORDER BY 1)");
  // The constraints that are not a primary key on id: the keys of the three tables with other
  // primary keys, plus the unique and check constraints.
  std::set<std::string> expected = {
      "plomtrix_system p name",  "sessions p access_token_id",  "users u name",         "users u email",
      "service_tokens u digest", "sessions u refresh_token_id", "service_tokens c slot"};
  // plomtrix_system is keyed by name and sessions by access_token_id, while metrics_facts gets no
  // primary key entry at all. That leaves 24 tables keyed on id, for 31 expected entries in total.
  for (const auto& [table, columns] : kColumns) {
    if (table != "plomtrix_system" && table != "sessions" && table != "metrics_facts") expected.insert(table + " p id");
  }
  // Set equality, so a constraint the install adds beyond this list fails just as a missing one
  // does.
  EXPECT_EQ(sorted(keys), expected);
  // pg_get_constraintdef prints the expression in PostgreSQL's normalised form. The expected text
  // is that form, which limits slot to 1 or 2, not the way the install script spells it.
  EXPECT_EQ(scalar(db(),
                   "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'c' AND "
                   "conrelid = 'service_tokens'::regclass"),
            "CHECK ((slot = ANY (ARRAY[1, 2])))");

  // Foreign keys grouped per table and ordered by constraint oid, which follows creation order;
  // this is the declaration order kForeignKeys records. Only the first key column is joined here.
  // The count query below ensures every foreign key has exactly one column. Tables without foreign
  // keys produce no row.
  auto references = column_of(db(), R"(
    SELECT c.conrelid::regclass::text || '|' ||
           string_agg(a.attname || '>' || c.confrelid::regclass::text, ', ' ORDER BY c.oid)
    FROM pg_constraint c JOIN pg_class t ON t.oid = c.conrelid
    JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = c.conkey[1]
    WHERE t.relnamespace = current_schema()::regnamespace AND c.contype = 'f'
    GROUP BY c.conrelid)");
  // Split at the first bar, as in the column test, into table and "column>target" list.
  std::map<std::string, std::string> found;
  for (const auto& row : references) {
    auto bar = row.find('|');
    found[row.substr(0, bar)] = row.substr(bar + 1);
  }
  // Whole-map equality: a table gaining, losing or reordering a foreign key all fail here.
  EXPECT_EQ(found, kForeignKeys);
  // Counts foreign keys that break the shared rule. A key fails if its delete or update action is
  // not RESTRICT ('r'), if it has more than one column, or if it does not point at the referenced
  // table's id column. The result must be zero.
  EXPECT_EQ(scalar(db(), R"(
    SELECT count(*) FROM pg_constraint c JOIN pg_class t ON t.oid = c.conrelid
    WHERE t.relnamespace = current_schema()::regnamespace AND c.contype = 'f'
      AND (c.confdeltype <> 'r' OR c.confupdtype <> 'r' OR array_length(c.conkey, 1) <> 1
           OR c.confkey <> ARRAY[(SELECT attnum FROM pg_attribute WHERE attrelid = c.confrelid AND attname = 'id')])
  )"),
            "0");
}

// Checks the set of index names, a sample of full definitions, the rule tying ___uidx names to
// uniqueness, and the single extended statistics object.
TEST_F(Catalogue, IndexesAndStatistics) {
  // Drops the indexes behind key and unique constraints, which carry the default _pkey and _key
  // suffixes. The doubled backslash reaches SQL as \_, so the underscore is matched literally
  // rather than as a LIKE wildcard.
  auto names = column_of(db(),
                         "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() "
                         "AND indexname NOT LIKE '%\\_pkey' AND indexname NOT LIKE '%\\_key'");
  // Names compared as sets first, so a mismatch reports the differing names rather than just a
  // count.
  EXPECT_EQ(sorted(names), sorted(kIndexes));
  // The size check catches an entry listed twice in kIndexes, which the set comparison would hide.
  EXPECT_EQ(names.size(), std::size(kIndexes));
  // Returns an index's definition with this schema's prefix removed, so the expected strings do
  // not depend on the per-test schema name. The name is bound as $1.
  auto definition = [&](const char* name) {
    return scalar(db(),
                  "SELECT replace(indexdef, current_schema() || '.', '') FROM pg_indexes "
                  "WHERE indexname = $1 AND schemaname = current_schema()",
                  {name});
  };
  // One sample index name paired with its exact definition as pg_indexes prints it.
  struct Case {
    const char* name;
    const char* definition;
  };
  // The samples cover an expression index, partial indexes with one and with two conditions, a
  // plain composite index, a unique index whose name ends in ___idx, and two covering indexes with
  // INCLUDE lists. Each is a form the name list alone cannot check.
  const Case cases[] = {
      {"projects___resolved_name___idx",
       "CREATE INDEX projects___resolved_name___idx ON projects USING btree (COALESCE(name_when_deleted, name))"},
      {"collections___project_id__name___live_uidx",
       "CREATE UNIQUE INDEX collections___project_id__name___live_uidx ON collections USING btree (project_id, name) "
       "WHERE (name_when_deleted IS NULL)"},
      {"functions___parent_function_id___current_idx",
       "CREATE INDEX functions___parent_function_id___current_idx ON functions USING btree (parent_function_id) "
       "WHERE ((parent_function_id IS NOT NULL) AND (valid_to = 'infinity'::timestamp with time zone))"},
      {"logical_function_runs___triggered_on__id___idx",
       "CREATE INDEX logical_function_runs___triggered_on__id___idx ON logical_function_runs USING btree "
       "(triggered_on, id)"},
      {"executions___function_id__external_uid___idx",
       "CREATE UNIQUE INDEX executions___function_id__external_uid___idx ON executions USING btree "
       "(function_id, external_uid)"},
      {"metrics_facts___project_id__ts___idx",
       "CREATE INDEX metrics_facts___project_id__ts___idx ON metrics_facts USING btree (project_id, ts) INCLUDE "
       "(from_group_id, from_collection_id, group_id, collection_id, run_status, current, side, table_id, private, "
       "has_data, row_count, data_bytes, first_consumed_on, edge_kind, edge_first, edge_first_group)"},
      {"metrics_facts___ts___idx",
       "CREATE INDEX metrics_facts___ts___idx ON metrics_facts USING btree (ts) INCLUDE (project_id, from_group_id, "
       "from_collection_id, group_id, collection_id, run_status, current, side, table_id, private, has_data, "
       "row_count, data_bytes, first_consumed_on, edge_kind, edge_first, edge_first_group)"},
  };
  // Each sampled definition must match character for character, including PostgreSQL's added
  // parentheses and casts.
  for (const auto& c : cases) EXPECT_EQ(definition(c.name), c.definition);
  // Only this schema's definitions: other tests drop theirs meanwhile.
  auto definitions = column_of(db(), "SELECT indexdef FROM pg_indexes WHERE schemaname = current_schema()");
  // A name ending exactly in ___uidx must be a unique index. "___uidx ON " matches
  // groups___project_id__name___uidx, but not ..._live_uidx or ..._current_uidx, which have only
  // one underscore before uidx. The reverse is not required:
  // executions___function_id__external_uid___idx is unique.
  for (const auto& d : definitions) {
    if (d.find("___uidx ON ") != std::string::npos) {
      // rfind with position 0 only looks for a match starting at index 0, so this is a starts-with
      // test.
      EXPECT_EQ(d.rfind("CREATE UNIQUE INDEX", 0), 0u) << d;
    }
  }

  // Exactly one extended statistics object is expected: an ndistinct ({d}) statistic over eight
  // metrics_facts grouping columns, listed in attnum order.
  EXPECT_EQ(column_of(db(),
                      "SELECT stxname || ' ' || stxrelid::regclass::text || ' ' || stxkind::text || ' ' || "
                      "(SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute "
                      " WHERE attrelid = stxrelid AND attnum = ANY (stxkeys)) "
                      "FROM pg_statistic_ext WHERE stxnamespace = current_schema()::regnamespace"),
            std::vector<std::string>{"metrics_facts___grouping___stx metrics_facts {d} "
                                     "from_group_id,from_collection_id,group_id,collection_id,run_status,side,"
                                     "table_id,edge_kind"});
}

// Checks view names, that each view runs, that views carry security_invoker, and the exact set of
// user triggers.
TEST_F(Catalogue, ViewsSelectWithoutErrorAndTriggersArePresent) {
  // Compared as a set with kViews, so both missing and extra views fail.
  auto views = column_of(db(), "SELECT table_name FROM information_schema.views WHERE table_schema = current_schema()");
  EXPECT_EQ(sorted(views), sorted(kViews));
  // Runs every view against the freshly installed, mostly empty tables. This catches errors that
  // only appear at query time, such as a view referring to a function that fails.
  for (const char* view : kViews) {
    auto result = db().query(fmt::format("SELECT * FROM {} LIMIT 1", view));
    // error() is read only when the query failed; otherwise an empty string is streamed.
    EXPECT_TRUE(result.ok()) << view << ": " << (result.ok() ? "" : result.error().to_string());
  }
  // With security_invoker set, a view is checked with the reading role's rights, so the row level
  // security on the underlying tables also applies through the view. The count of views whose
  // options lack it must be zero.
  EXPECT_EQ(scalar(db(),
                   "SELECT count(*) FROM pg_class WHERE relnamespace = current_schema()::regnamespace "
                   "AND relkind = 'v' AND NOT ('security_invoker=true' = ANY (reloptions))"),
            "0");
  // tgisinternal excludes the triggers PostgreSQL creates itself to enforce foreign keys. Only
  // triggers the install script defines are listed, as "table.trigger".
  auto triggers = column_of(db(),
                            "SELECT tgrelid::regclass::text || '.' || tgname FROM pg_trigger t JOIN pg_class c "
                            "ON c.oid = t.tgrelid WHERE NOT tgisinternal "
                            "AND c.relnamespace = current_schema()::regnamespace");
  EXPECT_EQ(sorted(triggers), sorted(kTriggers));
}

// Checks the rows the install script seeds: the system table, the two users, their password
// hashes, the three roles, the role assignments and the permissions.
TEST_F(Catalogue, SeedsArePresent) {
  // The system table must hold exactly one row after install, with this exact name and value.
  EXPECT_EQ(column_of(db(), "SELECT name || '=' || value FROM plomtrix_system"),
            std::vector<std::string>{"plomtrix_version=2"});
  // Users ordered by id, with a NULL email shown as '-' and booleans concatenated as true or
  // false. The system user's created_by_id and modified_by_id equal its own id. The admin is
  // enabled while the system user is not.
  EXPECT_EQ(column_of(db(),
                      "SELECT id || ' ' || name || ' ' || full_name || ' ' || coalesce(email, '-') || ' ' || "
                      "created_by_id || ' ' || modified_by_id || ' ' || password_must_change || ' ' || "
                      "enabled || ' ' || system FROM users ORDER BY id"),
            (std::vector<std::string>{
                "00000000000000000000000000 system System - 00000000000000000000000000 00000000000000000000000000 "
                "false false true",
                "00000000000000000000000004 admin Administrator - 00000000000000000000000000 "
                "00000000000000000000000000 false true false"}));
  // Ties the seeded admin hash to the kDefaultAdminPasswordHash constant, so changing one without
  // the other fails here. The system user's hash is the literal "!".
  EXPECT_EQ(column_of(db(), "SELECT password_hash FROM users ORDER BY id"),
            (std::vector<std::string>{"!", qv_schema::schema::current::users::kDefaultAdminPasswordHash}));
  // Three roles, all fixed and none bound to a project, so project_id prints as '-'.
  EXPECT_EQ(column_of(db(),
                      "SELECT id || ' ' || name || ' ' || kind || ' ' || description || ' ' || "
                      "coalesce(project_id, '-') || ' ' || fixed FROM roles ORDER BY id"),
            (std::vector<std::string>{
                "00000000000000000000000008 sys_admin sys_admin System Administrator Role - true",
                "0000000000000000000000000g default default Default Role - true",
                "0000000000000000000000020o project_creator project_creator Project Creator Role - true"}));
  // Assignments are joined to user and role names so the expectation reads by name. The admin
  // holds both sys_admin and default, and both assignments are fixed.
  EXPECT_EQ(column_of(db(),
                      "SELECT ur.id || ' ' || u.name || ' ' || r.name || ' ' || ur.added_by_id || ' ' || ur.fixed "
                      "FROM users_roles ur JOIN users u ON u.id = ur.user_id JOIN roles r ON r.id = ur.role_id "
                      "ORDER BY ur.id"),
            (std::vector<std::string>{"0000000000000000000000000k admin sys_admin 00000000000000000000000000 true",
                                      "0000000000000000000000000o admin default 00000000000000000000000000 true"}));
  // Six permissions, all on the same entity_id and granted by the same id. Only default's
  // create_projects is not fixed; every other row has fixed true.
  EXPECT_EQ(column_of(db(),
                      "SELECT p.id || ' ' || r.name || ' ' || permission_type || ' ' || entity_type || ' ' || "
                      "entity_id || ' ' || granted_by_id || ' ' || p.fixed "
                      "FROM permissions p JOIN roles r ON r.id = p.role_id ORDER BY p.id"),
            (std::vector<std::string>{
                "00000000000000000000000010 sys_admin manage_access system 00000000000000000000000204 "
                "00000000000000000000000000 true",
                "00000000000000000000000014 sys_admin create_projects system 00000000000000000000000204 "
                "00000000000000000000000000 true",
                "00000000000000000000000100 sys_admin manage_roles system 00000000000000000000000204 "
                "00000000000000000000000000 true",
                "00000000000000000000000104 sys_admin manage_project project 00000000000000000000000204 "
                "00000000000000000000000000 true",
                "00000000000000000000000108 default create_projects system 00000000000000000000000204 "
                "00000000000000000000000000 false",
                "0000000000000000000000020s project_creator create_projects system 00000000000000000000000204 "
                "00000000000000000000000000 true",
            }));
  // Seeded timestamps are the install's.
  EXPECT_EQ(scalar(db(),
                   "SELECT count(*) FROM users WHERE created_on > now() - interval '1 hour' "
                   "AND modified_on = created_on AND password_set_on = created_on"),
            "2");
}

// Checks which tables enforce row level security, that enabling and forcing always go together,
// the exact policies on workers, and the total policy count.
TEST_F(Catalogue, RowLevelSecurityOnTheProjectScopedTables) {
  // Tables with row level security both enabled and forced. Forcing makes the policies apply to
  // the table owner too.
  auto secured = column_of(db(),
                           "SELECT relname FROM pg_class WHERE relnamespace = current_schema()::regnamespace "
                           "AND relkind = 'r' AND relrowsecurity AND relforcerowsecurity");
  // Must be exactly the project-scoped tables.
  EXPECT_EQ(sorted(secured), sorted(kProjectScoped));
  // A table with only one of the two flags would show up here. Enabled without forced lets the
  // owner bypass the policies, and forced without enabled has no effect.
  EXPECT_EQ(scalar(db(),
                   "SELECT count(*) FROM pg_class WHERE relnamespace = current_schema()::regnamespace "
                   "AND relkind = 'r' AND relrowsecurity <> relforcerowsecurity"),
            "0");
  // Each policy on workers as "name command permissive roles using check", ordered by name. A role
  // oid of 0 is printed as public, and command '*' means the policy covers every command.
  auto policies = column_of(db(), R"(
    SELECT polname || ' ' || polcmd::text || ' ' || polpermissive || ' ' ||
           array_to_string(ARRAY(SELECT CASE WHEN r = 0 THEN 'public' ELSE r::regrole::text END FROM unnest(polroles) r), ',') || ' ' ||
           pg_get_expr(polqual, polrelid) || ' ' || pg_get_expr(polwithcheck, polrelid)
    FROM pg_policy WHERE polrelid = 'workers'::regclass ORDER BY polname)");
  // across_projects lets the qv_across_projects role see and write every row. project_isolation
  // limits everyone else to rows matching app.project_id. With missing_ok set, an unset setting
  // yields NULL, so the comparison is never true and no rows pass.
  EXPECT_EQ(policies,
            (std::vector<std::string>{
                "across_projects * true qv_across_projects true true",
                "project_isolation * true public (project_id = current_setting('app.project_id'::text, true)) "
                "(project_id = current_setting('app.project_id'::text, true))"}));
  // 38 policies across the schema, which equals the 19 secured tables times the two policies shown
  // for workers. Only the total is checked for the tables other than workers.
  EXPECT_EQ(scalar(db(),
                   "SELECT count(*) FROM pg_policy p JOIN pg_class c ON c.oid = p.polrelid "
                   "WHERE c.relnamespace = current_schema()::regnamespace"),
            "38");
}
