// The registry as the program has it: linking the data objects registers every
// projection before main. Each object's expected columns are written as its
// base's columns followed by its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qn_objects/dao_registry/registry.h"
#include "qv_objects/dxo/logical.h"
#include "qv_objects/dxo/project.h"

using namespace qn_objects::dao_registry;
using namespace qv_objects::dxo;

namespace {

// Describes one registered projection as the registry should report it. The tests match rows to
// registrations by table, never by position in the array. The array's order therefore matters only
// within a module, where it must equal registration order.
struct Expected {
  // Groups rows for the per-module order check, and decides through unscoped_modules whether
  // scoped must be true.
  std::string_view module;
  // The key that expected() and other rows' base fields look rows up by. It must be unique,
  // because find_if returns the first match.
  std::string_view type;
  // The table or view the projection reads. Each row needs a distinct one, because the registry
  // test keys registrations by it.
  std::string_view table;
  // True for project-scoped projections, which the shown modules register through
  // scoped_dao_projection.
  bool scoped;
  // In every row this is the type name up to DB, split into words; for example,
  // FunctionRunDBWithNames shows as Function Run and PhysicalTableDataVersionDBWithFunction as
  // Physical Table Data Version.
  std::string_view display;
  // Written apart from the column lists so that an edit which drops or adds a name is caught; for
  // example, ConnectionDB has 7.
  std::size_t column_count;
  // Empty when own lists every column. Otherwise it must be another row's type, and each chain
  // must reach a row with an empty base; for example, PhysicalTableDataVersionDBWithNames leads to
  // ...WithFunction, then to PhysicalTableDataVersionDB.
  std::string_view base;  // the object whose columns come first
  // Snake_case names separated by comma and space. It may be empty, as for
  // ActiveLogicalTableDataVersionDB, which then reads exactly its base's 12 columns.
  std::string_view own;   // the columns that follow
};

// In the order of registration within each module.
const Expected kExpected[] = {
    {"collection", "ActiveCollectionDB", "collections_active", true, "Active Collection", 13, "",
     "id, project_id, name, description, created_on, created_by_id, modified_on, modified_by_id, group_id, "
     "base_path, effective_base_path, collection_type, connection_id"},
    {"collection", "ResolvedCollectionDB", "collections_resolved", true, "Resolved Collection", 14,
     "ActiveCollectionDB", "deleted"},
    {"collection", "ActiveCollectionDBWithNames", "collections__with_names", true, "Active Collection", 17,
     "ActiveCollectionDB", "project, created_by, modified_by, group"},
    {"collection", "CollectionDB", "collections", true, "Collection", 13, "",
     "id, name, description, created_on, created_by_id, modified_on, modified_by_id, name_when_deleted, "
     "group_id, base_path, collection_type, connection_id, project_id"},
    {"connection", "ConnectionDB", "connections", true, "Connection", 7, "",
     "id, kind, created_on, created_by_id, modified_on, modified_by_id, project_id"},
    {"dependency", "DependencyDB", "dependencies", true, "Dependency", 14, "",
     "id, collection_id, dependency_id, function_id, table_collection_id, table_function_id, table_id, "
     "table_versions, dep_pos, defined_by_id, system, project_id, valid_from, valid_to"},
    {"dependency", "DependencyDBWithNames", "dependencies__with_names", true, "Dependency", 16, "DependencyDB",
     "collection, table_collection"},
    {"permission", "PermissionDB", "permissions", false, "Permission", 8, "",
     "id, role_id, permission_type, entity_type, entity_id, granted_by_id, granted_on, fixed"},
    {"permission", "PermissionDBWithNames", "permissions__with_names", false, "Permission", 11, "PermissionDB",
     "granted_by, role, entity"},
    {"transaction", "TransactionDBWithNames", "transactions__with_names", true, "Transaction", 18, "TransactionDB",
     "collection, execution, triggered_by, group, project, function_run_status_count"},
    {"transaction", "TransactionDB", "transactions", true, "Transaction", 12, "",
     "id, collection_id, execution_id, transaction_by, transaction_key, triggered_on, triggered_by_id, "
     "group_id, project_id, status, started_on, ended_on"},
    {"metrics_facts", "MetricsFactDB", "metrics_facts", true, "Metrics Fact", 32, "",
     "ts, ts_hour_ms, ts_day_ms, ts_week_ms, ts_month_ms, project_id, from_group_id, from_collection_id, "
     "group_id, collection_id, execution_id, transaction_id, function_id, function_run_id, attempt_id, "
     "attempt_outcome, run_status, replay, current, run_has_inputs, run_has_outputs, side, table_id, "
     "table_version_id, private, has_data, row_count, data_bytes, first_consumed_on, edge_kind, "
     "edge_first, edge_first_group"},
    {"service_token", "ServiceTokenDB", "service_tokens", false, "Service Token", 11, "",
     "id, user_id, slot, digest, hint, comment, created_on, expires_on, last_used_on, scope, system"},
    {"service_token", "ServiceTokenDBWithNames", "service_tokens__with_names", false, "Service Token", 13,
     "ServiceTokenDB", "user_name, user_enabled"},
    {"physical_function_run", "PhysicalFunctionRunDB", "physical_function_runs", true, "Physical Function Run", 18, "",
     "id, collection_id, function_id, function_version_id, execution_id, transaction_id, "
     "logical_function_run_id, triggered_by_id, trigger, base_path, dispatched_on, started_on, ended_on, "
     "status, function_version_patch_id, project_id, valid_from, valid_to"},
    {"physical_function_run", "PhysicalFunctionRunDBWithNames", "physical_function_runs__with_names", true,
     "Physical Function Run", 26, "PhysicalFunctionRunDB",
     "name, collection, project, connection, execution, execution_function_version_id, storage_version, "
     "triggered_by"},
    {"physical_table_data_version", "PhysicalTableDataVersionDB", "physical_table_data_versions", true,
     "Physical Table Data Version", 23, "",
     "id, collection_id, table_id, name, table_version_id, function_version_id, function_version_patch_id, "
     "execution_id, transaction_id, physical_function_run_id, logical_table_data_version_id, "
     "function_param_pos, base_path, has_data, schema_changed, column_count, row_count, data_bytes, "
     "schema_hash, with_data_table_data_version_id, project_id, valid_from, valid_to"},
    {"physical_table_data_version", "PhysicalTableDataVersionDBWithNames", "physical_table_data_versions__with_names",
     true, "Physical Table Data Version", 31, "PhysicalTableDataVersionDBWithFunction",
     "collection, function, created_by"},
    {"physical_table_data_version", "PhysicalTableDataVersionDBWithFunction",
     "physical_table_data_versions__with_function", true, "Physical Table Data Version", 28,
     "PhysicalTableDataVersionDB", "triggered_by_id, started_on, ended_on, status, storage_version"},
    {"auth", "SessionDB", "sessions", false, "Session", 7, "",
     "access_token_id, refresh_token_id, user_id, created_on, expires_on, status_change_on, status"},
    {"auth", "SessionDBWithNames", "sessions__with_names", false, "Session", 8, "SessionDB", "user_name"},
    {"role", "RoleDB", "roles", false, "Role", 10, "",
     "id, name, description, created_on, created_by_id, modified_on, modified_by_id, kind, project_id, "
     "fixed"},
    {"role", "RoleDBWithNames", "roles__with_names", false, "Role", 12, "RoleDB", "created_by, modified_by"},
    {"user", "UserDB", "users", false, "User", 13, "",
     "id, name, full_name, email, created_on, created_by_id, modified_on, modified_by_id, password_hash, "
     "password_set_on, password_must_change, enabled, system"},
    {"user", "UserDBWithNames", "users__with_names", false, "User", 15, "UserDB", "created_by, modified_by"},
    {"group", "GroupDBWithNames", "groups__with_names", true, "Group", 12, "GroupDB", "created_by, modified_by"},
    {"group", "GroupDB", "groups", true, "Group", 10, "",
     "id, name, description, created_on, created_by_id, modified_on, modified_by_id, system, kind, "
     "project_id"},
    {"table", "TableDB", "tables", true, "Table", 16, "",
     "id, collection_id, table_id, name, function_id, function_version_id, function_param_pos, private, "
     "partitioned, defined_by_id, status, table_type, parent_table_id, project_id, valid_from, valid_to"},
    {"table", "TableDBWithNames", "tables__with_names", true, "Table", 20, "TableDB",
     "system, defined_by, collection, function"},
    {"bundle", "BundleDB", "bundles", true, "Bundle", 8, "",
     "id, collection_id, hash, base_path, status, created_on, created_by_id, project_id"},
    {"worker", "WorkerDBWithNames", "workers__with_names", true, "Worker", 26, "WorkerDB",
     "logical_function_run_id, collection, connection_id, connection, execution, function_id, function, "
     "enabled, function_version_patch_id, project"},
    {"worker", "WorkerDB", "workers", true, "Worker", 16, "",
     "id, collection_id, execution_id, transaction_id, physical_function_run_id, function_version_id, "
     "started_on, ended_on, status, worker_type, worker_enabled, worker_config, project_id, failures, "
     "retry_at, destination_write_on"},
    {"logical", "LogicalFunctionRunDB", "logical_function_runs", true, "Logical Function Run", 13, "",
     "id, collection_id, execution_id, transaction_id, function_id, function_version_id, trigger, "
     "triggered_on, triggered_by_id, status, group_id, project_id, recoveries"},
    {"logical", "FunctionRunDBWithNames", "function_runs__with_names", true, "Function Run", 25, "LogicalFunctionRunDB",
     "name, collection, collection_deleted, execution, triggered_by, group, project, "
     "physical_function_run_id, started_on, ended_on, physical_status, function_version_patch_id"},
    {"logical", "LogicalTableDataVersionDB", "logical_table_data_versions", true, "Logical Table Data Version", 12, "",
     "id, collection_id, execution_id, transaction_id, table_id, producer_logical_function_run_id, "
     "function_param_pos, private, triggered_on, triggered_by_id, group_id, project_id"},
    {"logical", "ActiveLogicalTableDataVersionDB", "logical_table_data_versions__active", true,
     "Active Logical Table Data Version", 12, "LogicalTableDataVersionDB", ""},
    {"logical", "TableDataVersionDBWithNames", "table_data_versions__with_names", true, "Table Data Version", 36,
     "LogicalTableDataVersionDB",
     "collection, execution, triggered_by, group, physical_table_data_version_id, name, table_version_id, "
     "function_version_id, function_version_patch_id, has_data, schema_changed, column_count, row_count, "
     "data_bytes, schema_hash, with_data_table_data_version_id, physical_function_run_id, started_on, "
     "ended_on, status, physical_status, function, storage_version, parent_table_id"},
    {"logical", "LogicalFunctionRunInputDB", "logical_function_run_inputs", true, "Logical Function Run Input", 11, "",
     "id, collection_id, execution_id, transaction_id, logical_function_run_id, "
     "requirement_logical_table_data_version_id, requirement_input_idx, requirement_dependency_pos, "
     "requirement_version_pos, requirement_table_version_id, project_id"},
    {"project", "ActiveProjectDB", "projects_active", false, "Active Project", 8, "",
     "id, name, description, base_path, created_on, created_by_id, modified_on, modified_by_id"},
    {"project", "ProjectDB", "projects_resolved", false, "Project", 9, "ActiveProjectDB", "deleted"},
    {"project", "ActiveProjectDBWithNames", "projects__with_names", false, "Active Project", 10, "ActiveProjectDB",
     "created_by, modified_by"},
    {"trigger", "TriggerDB", "triggers", true, "Trigger", 13, "",
     "id, collection_id, trigger_id, function_id, trigger_by_collection_id, trigger_by_function_id, "
     "trigger_by_table_id, status, defined_by_id, system, project_id, valid_from, valid_to"},
    {"trigger", "TriggerDBWithNames", "triggers__with_names", true, "Trigger", 15, "TriggerDB",
     "collection, trigger_by_collection"},
    {"function", "FunctionDB", "functions", true, "Function", 23, "",
     "id, parent_function_id, collection_id, name, description, decorator, function_type, connector, "
     "connection, runtime_values, function_id, base_path, stage_id, stage_base_path, storage_version, "
     "bundle_id, snippet, defined_by_id, status, enabled, project_id, valid_from, valid_to"},
    {"function", "FunctionPatchDB", "function_patches", true, "Function Patch", 13, "",
     "id, parent_function_version_id, function_id, collection_id, snippet, bundle_id, runtime_values, "
     "description, defined_by_id, status, project_id, valid_from, valid_to"},
    {"function", "FunctionPatchDBWithNames", "function_patches__with_names", true, "Function Patch", 14,
     "FunctionPatchDB", "defined_by"},
    {"function", "FunctionDBWithNames", "functions__with_names", true, "Function", 26, "FunctionDB",
     "collection, group_id, defined_by"},
    {"function", "FunctionVersionDBWithNames", "function_versions__with_names", true, "Function Version", 24, "",
     "id, collection_id, name, description, decorator, connector, connection, runtime_values, function_id, "
     "base_path, stage_id, stage_base_path, storage_version, bundle_id, snippet, valid_from, "
     "defined_by_id, status, enabled, function_type, parent_function_id, collection, defined_by, patch_of"},
    {"execution", "ExecutionDB", "executions", true, "Execution", 14, "",
     "id, name, collection_id, function_id, function_version_id, triggered_on, triggered_by_id, "
     "trigger_type, external_uid, recursion_options, project_id, status, started_on, ended_on"},
    {"execution", "ExecutionDBWithNames", "executions__with_names", true, "Execution", 20, "ExecutionDB",
     "collection, collection_deleted, function, triggered_by, project, function_run_status_count"},
    {"user_role", "UserRoleDB", "users_roles", false, "User Role", 6, "",
     "id, user_id, role_id, added_on, added_by_id, fixed"},
    {"user_role", "UserRoleDBWithNames", "users_roles__with_names", false, "User Role", 9, "UserRoleDB",
     "user, role, added_by"},
};

// Searches the 52 rows linearly by type. A type not in the table throws std::logic_error, which
// gtest reports as a failure of the running test, so a misspelled base stops that test instead of
// yielding a short column list.
const Expected& expected(std::string_view type) {
  auto found = std::find_if(std::begin(kExpected), std::end(kExpected), [&](const auto& e) { return e.type == type; });
  if (found == std::end(kExpected)) throw std::logic_error("no expected row for " + std::string(type));
  return *found;
}

// Builds a type's full expected column list by first resolving base recursively, then appending
// own. This mirrors how an extended identifier set keeps its base's columns in front. For example,
// FunctionPatchDBWithNames takes FunctionPatchDB's 13 columns and appends defined_by, for 14.
std::vector<std::string> columns_of(std::string_view type) {
  const Expected& row = expected(type);
  // Recursion ends at a row with an empty base, which is why every base chain must reach one.
  std::vector<std::string> columns = row.base.empty() ? std::vector<std::string>{} : columns_of(row.base);
  // Splits own on comma and space. For rest = "a, b", find gives 1, so "a" is added and rest
  // becomes "b". Find then gives npos, substr(0, npos) adds "b", and rest becomes empty, which
  // ends the loop. An empty own adds nothing.
  for (std::string_view rest = row.own; !rest.empty();) {
    auto comma = rest.find(", ");
    columns.emplace_back(rest.substr(0, comma));
    // Adding 2 skips both the comma and the space. The npos test must come first, because npos + 2
    // wraps around to 1 in unsigned arithmetic.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 2);
  }
  return columns;
}

}  // namespace

// Checks the registry against kExpected in both directions. Equal counts, distinct tables and
// every row's table being found together mean each registration matches exactly one row. The test
// also checks each row for internal consistency, then compares columns, display and scoped, and
// finally the registration order within each module.
TEST(Registry, HoldsExactlyTheDataObjectsProjections) {
  const auto& daos = registered_daos();
  // The count must match before the lookups below can mean anything. Both sides are 52 with the
  // rows above, and ASSERT stops the test here if they are not.
  ASSERT_EQ(daos.size(), std::size(kExpected));
  std::map<std::string, DaoProjection> by_table;
  std::vector<std::string> registration_order;
  // Registrations come in the order they ran. registration_order keeps that order, because the map
  // re-sorts by table.
  for (const auto& dao : daos) {
    DaoProjection projection = dao.projection();
    registration_order.push_back(projection.table);
    // emplace leaves an existing entry untouched, so two objects on one table leave the map one
    // entry short, which the next assertion reports.
    by_table.emplace(projection.table, std::move(projection));
  }
  ASSERT_EQ(by_table.size(), daos.size()) << "two objects read one table or view";

  // Rows from these modules must be unscoped, and rows from every other module must be scoped.
  const std::set<std::string_view> unscoped_modules = {"auth",          "permission", "project",  "role",
                                                       "service_token", "user",       "user_role"};
  // Holds one table sequence per module. Comparing whole maps checks order only within each
  // module, which suits C++, since it leaves static initialization order across translation units
  // unspecified.
  std::map<std::string_view, std::vector<std::string>> expected_order, registered_order;
  for (const auto& row : kExpected) {
    // Adds the row's type to any failure message raised during this iteration.
    SCOPED_TRACE(row.type);
    // These first three checks test kExpected itself. column_count guards the written lists, and a
    // name repeated, for example in both base and own, shrinks the set and fails the size
    // comparison.
    auto columns = columns_of(row.type);
    ASSERT_EQ(columns.size(), row.column_count);
    ASSERT_EQ(std::set<std::string>(columns.begin(), columns.end()).size(), columns.size()) << "a column twice";
    // Keeps each row's scoped flag consistent with its module before comparing it with the
    // registry.
    ASSERT_EQ(row.scoped, !unscoped_modules.contains(row.module));

    // The map's key type is std::string with the default comparator, so the string_view must be
    // converted before find.
    auto found = by_table.find(std::string(row.table));
    ASSERT_NE(found, by_table.end()) << "nothing reads " << row.table;
    const DaoProjection& projection = found->second;
    // Compares whole ordered lists, so a reordered identifier fails just as a renamed one does.
    EXPECT_EQ(projection.columns, columns);
    EXPECT_EQ(projection.display, row.display);
    EXPECT_EQ(projection.scoped, row.scoped);
    // Rows are appended in array order, which is the expected registration order within each
    // module.
    expected_order[row.module].emplace_back(row.table);
  }
  // Walks the registrations in the order they ran, and files each table under the module of the
  // kExpected row that reads it.
  for (const auto& table : registration_order) {
    for (const auto& row : kExpected) {
      if (row.table == table) registered_order[row.module].push_back(table);
    }
  }
  // This would fail if, for example, GroupDB registered before GroupDBWithNames, because the group
  // module's rows list groups__with_names first.
  EXPECT_EQ(registered_order, expected_order) << "a module registers its objects out of order";
}

// Calls each registration's projection() twice and requires equal results, so a projection must
// not depend on anything that changes between calls. This relies on DaoProjection having
// operator==.
TEST(Registry, ProjectionFunctionsBuildEqualProjectionsEachCall) {
  for (const auto& dao : registered_daos()) {
    DaoProjection first = dao.projection();
    EXPECT_EQ(first, dao.projection()) << first.table;
  }
}

TEST(Registry, ObjectsExtendingOthersReadTheirOwnViews) {
  // Calls the projection functions directly, outside the registry. LogicalTableDataVersionDB reads
  // the stored table, and ActiveLogicalTableDataVersionDB extends its identifiers with nothing.
  auto stored = scoped_dao_projection<logical::LogicalTableDataVersionDB>();
  auto active = scoped_dao_projection<logical::ActiveLogicalTableDataVersionDB>();
  EXPECT_EQ(stored.table, "logical_table_data_versions");
  EXPECT_EQ(active.table, "logical_table_data_versions__active");
  // The two have the same 12 columns in the same order, and only the source view differs.
  EXPECT_EQ(active.columns, stored.columns);
  EXPECT_EQ(active.columns.size(), 12u);

  // ProjectDB's identifiers extend ActiveProjectDB's with Deleted, so the expected list is the
  // active columns with deleted appended: 8 plus 1, or 9.
  auto project = dao_projection<project::ProjectDB>();
  auto columns = dao_projection<project::ActiveProjectDB>().columns;
  columns.emplace_back("deleted");
  EXPECT_EQ(project.table, "projects_resolved");
  EXPECT_EQ(project.columns, columns);
  // The display follows the type name, so ProjectDB shows as Project even though it extends
  // ActiveProjectDB, whose display is Active Project.
  EXPECT_EQ(project.display, "Project");
}
