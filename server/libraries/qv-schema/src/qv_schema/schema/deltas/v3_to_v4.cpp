/*
 * Converts the version-3 layout into one where each versioned row carries its own valid_to. In
 * version 3, pointer tables record which physical row backs each logical row, and _current side
 * tables hold the live versions. delta() fills d.up with ordered SQL: copy logical ids onto the
 * physical rows and infer the ones no pointer named, then lock them with NOT NULL and foreign
 * keys. It then derives valid_to from each next version's start, purges deleted ('D') rows, closes
 * versions of closed functions, drops the side and pointer tables and rebuilds the project
 * policies. d.retired holds IF EXISTS drops for the old views, triggers, functions and indexes.
 */
#include "qv_schema/schema/deltas/v3_to_v4.h"

#include <fmt/format.h>

#include "qv_schema/schema/archive/v4.h"
#include "qv_schema/schema/archive/v4/dependencies.h"
#include "qv_schema/schema/archive/v4/function_patches.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/logical_function_runs.h"
#include "qv_schema/schema/archive/v4/logical_table_data_versions.h"
#include "qv_schema/schema/archive/v4/physical_function_runs.h"
#include "qv_schema/schema/archive/v4/physical_table_data_versions.h"
#include "qv_schema/schema/archive/v4/tables.h"
#include "qv_schema/schema/archive/v4/triggers.h"
#include "qv_schema/schema/compose/compose.h"
#include "qv_schema/schema/render.h"

namespace qv_schema::schema::deltas::v3_to_v4 {

namespace {

using namespace archive::v4;
using F = functions::Functions;
using FP = function_patches::FunctionPatches;
using T = tables::Tables;
using D = dependencies::Dependencies;
using Tg = triggers::Triggers;
using L = logical_function_runs::LogicalFunctionRuns;
using Lt = logical_table_data_versions::LogicalTableDataVersions;
using P = physical_function_runs::PhysicalFunctionRuns;
using Pt = physical_table_data_versions::PhysicalTableDataVersions;

// The pointer tables of version 3: which physical row a logical row points to.
QV_IDENTIFIERS(LogicalFunctionRunPointers, "logical_function_run_pointers", LogicalFunctionRunId, PhysicalFunctionRunId)
QV_IDENTIFIERS(LogicalTableDataVersionPointers, "logical_table_data_version_pointers", LogicalTableDataVersionId,
               PhysicalTableDataVersionId)

std::string n(const builder::Iden& name) { return name.name; }

// Describes one pointer table and the tables its columns refer to. The logical column name is used
// twice: once as the pointer table's column, and once as the column added to physical_table under
// the same name.
struct Pointer {
  std::string table;           // P
  std::string logical;         // L, the logical id column
  std::string logical_table;   // LT
  std::string physical;        // PH, the physical id column
  std::string physical_table;  // PT
};

// Several loops in delta() walk this list, and each pass emits one kind of statement for both
// tables before the next kind starts.
std::vector<Pointer> pointers() {
  using LP = LogicalFunctionRunPointers;
  using TP = LogicalTableDataVersionPointers;
  return {
      {n(LP::Table), n(LP::LogicalFunctionRunId), n(L::Table), n(LP::PhysicalFunctionRunId), n(P::Table)},
      {n(TP::Table), n(TP::LogicalTableDataVersionId), n(Lt::Table), n(TP::PhysicalTableDataVersionId), n(Pt::Table)},
  };
}

// One versioned table: key groups the versions of one object, and order is the start column. The
// next version's order value becomes this version's valid_to.
struct Versioned {
  std::string table;
  std::string key;
  std::string order;
};

// Function patches are chained per parent function version, not by an id of their own.
std::vector<Versioned> versioned_tables() {
  return {{n(F::Table), n(F::FunctionId), n(F::DefinedOn)},
          {n(FP::Table), n(FP::ParentFunctionVersionId), n(FP::DefinedOn)},
          {n(T::Table), n(T::TableId), n(T::DefinedOn)},
          {n(D::Table), n(D::DependencyId), n(D::DefinedOn)},
          {n(Tg::Table), n(Tg::TriggerId), n(Tg::DefinedOn)}};
}

// Closes the open versions of objects whose function is closed.
std::string close_with_function(const std::string& table, const std::string& condition) {
  // Only functions whose every version is closed qualify: HAVING keeps function_ids whose largest
  // valid_to is below 'infinity', and that maximum becomes the closing time. For example, versions
  // ending at 10:00 and 12:00 close open dependent rows at 12:00, while a function with an open
  // version is left alone. It matches valid_to = 'infinity', so it must run after the valid_to
  // fill. condition is appended verbatim and must be empty or start with AND.
  return fmt::format(
      "UPDATE \"{0}\" SET \"valid_to\" = f.\"closed_on\" FROM (SELECT \"function_id\", MAX(\"valid_to\") AS "
      "\"closed_on\" FROM \"functions\" GROUP BY \"function_id\" HAVING MAX(\"valid_to\") < 'infinity') AS f WHERE "
      "\"{0}\".\"function_id\" = f.\"function_id\" AND \"{0}\".\"valid_to\" = 'infinity'{1}",
      table, condition);
}

// Each name becomes a DROP INDEX IF EXISTS in d.retired, so a name absent from a database is
// skipped instead of failing.
const char* const kRetiredIndexes[] = {
    "bundles___collection_id___idx",
    "collections___group_id___idx",
    "dependencies___table_function_id___idx",
    "dependencies_current___function_id___idx",
    "dependencies_current___table_function_id___idx",
    "executions___collection_id___idx",
    "executions___function_version_id___idx",
    "executions___triggered_by_id___idx",
    "executions___triggered_on___idx",
    "function_patches___parent_function_version_id__defined_on__id___idx",
    "function_runs___collection_id___idx",
    "function_runs___ended_on___idx",
    "function_runs___execution_id__status___idx",
    "function_runs___function_version_id___idx",
    "function_runs___status___idx",
    "function_runs___transaction_id__status___idx",
    "functions___collection_id___idx",
    "functions_current___collection_id___idx",
    "functions_current___status___idx",
    "lfr_pointers_current___physical_function_run_id___idx",
    "logical_function_run_inputs___requirement_logical_table_data_version_id___idx",
    "logical_function_run_pointers___function_run_id___idx",
    "logical_function_run_pointers___logical_function_run_id__set_on__id___idx",
    "logical_function_runs___group_id__collection_id___idx",
    "logical_function_runs___status___idx",
    "logical_table_data_version_pointers___logical_table_data_version_id__set_on__id___idx",
    "logical_table_data_version_pointers___table_data_version_id___idx",
    "logical_table_data_versions___execution_id___idx",
    "logical_table_data_versions___group_id___idx",
    "logical_table_data_versions___producer_logical_function_run_id___idx",
    "logical_table_data_versions___transaction_id___idx",
    "permissions___entity_id___idx",
    "physical_table_data_versions___collection_id___idx",
    "physical_table_data_versions___execution_id___idx",
    "physical_table_data_versions___physical_function_run_id___idx",
    "physical_table_data_versions___table_id___has_data___idx",
    "physical_table_data_versions___table_id__triggered_on__id___idx",
    "tables___status___idx",
    "tables_current___collection_id___idx",
    "tables_current___function_id___idx",
    "tables_current___status___idx",
    "transactions___collection_id___idx",
    "transactions___group_id__collection_id___idx",
    "triggers___collection_id___idx",
    "triggers___trigger_by_function_id___idx",
    "triggers_current___collection_id___idx",
    "triggers_current___function_id___idx",
    "triggers_current___trigger_by_function_id___idx",
    "users___enabled___idx",
    "users___system___idx",
};

}  // namespace

Delta delta() {
  Delta d;
  auto& up = d.up;
  for (const auto& p : pointers()) {
    // The column starts nullable, because the copy and the two inference updates below fill it and
    // NOT NULL is set only after all of them.
    up.push_back(fmt::format("ALTER TABLE \"{0}\" ADD COLUMN \"{1}\" text NULL", p.physical_table, p.logical));
    // valid_to on the physical tables is only added here. The chained loop below fills it,
    // treating each physical table as versioned by its logical id.
    up.push_back(fmt::format("ALTER TABLE \"{0}\" ADD COLUMN \"valid_to\" timestamptz NULL", p.physical_table));
    // Copies the logical id from the pointer row that names this physical row. Physical rows that
    // no pointer names stay NULL for the inference updates that follow.
    up.push_back(
        fmt::format("UPDATE \"{0}\" SET \"{1}\" = e.\"{1}\" FROM \"{2}\" AS e WHERE e.\"{3}\" = \"{0}\".\"id\"",
                    p.physical_table, p.logical, p.table, p.physical));
  }
  // Physical rows no pointer named: the logical row of the same execution and function, ...
  up.push_back(
      "UPDATE \"physical_function_runs\" SET \"logical_function_run_id\" = l.\"id\" FROM \"logical_function_runs\" "
      "AS l WHERE \"physical_function_runs\".\"logical_function_run_id\" IS NULL AND l.\"execution_id\" = "
      "\"physical_function_runs\".\"execution_id\" AND l.\"function_id\" = \"physical_function_runs\".\"function_id\"");
  // ... and of the same producing run and table.
  up.push_back(
      "UPDATE \"physical_table_data_versions\" SET \"logical_table_data_version_id\" = l.\"id\" FROM "
      "\"logical_table_data_versions\" AS l, \"physical_function_runs\" AS p WHERE "
      "\"physical_table_data_versions\".\"logical_table_data_version_id\" IS NULL AND p.\"id\" = "
      "\"physical_table_data_versions\".\"physical_function_run_id\" AND l.\"producer_logical_function_run_id\" = "
      "p.\"logical_function_run_id\" AND l.\"table_id\" = \"physical_table_data_versions\".\"table_id\"");
  // This runs after both inference updates, and the table-version inference itself depends on the
  // run ids filled before it. Any physical row still lacking a logical id makes SET NOT NULL fail.
  for (const auto& p : pointers()) {
    up.push_back(fmt::format("ALTER TABLE \"{0}\" ALTER COLUMN \"{1}\" SET NOT NULL", p.physical_table, p.logical));
    // With RESTRICT on both actions, a logical row can no longer be deleted, or have its id
    // changed, while a physical row refers to it.
    up.push_back(
        fmt::format("ALTER TABLE \"{0}\" ADD FOREIGN KEY (\"{1}\") REFERENCES \"{2}\" (\"id\") ON DELETE RESTRICT ON "
                    "UPDATE RESTRICT",
                    p.physical_table, p.logical, p.logical_table));
  }
  // The column is added nullable so the LEAD-based fill can run first. SET NOT NULL follows per
  // table inside the chained loop.
  for (const auto& v : versioned_tables()) {
    up.push_back(fmt::format("ALTER TABLE \"{0}\" ADD COLUMN \"valid_to\" timestamptz NULL", v.table));
  }
  // Each version ends where the next one of its key begins.
  auto chained = versioned_tables();
  // The physical tables join the chain keyed by their new logical id and ordered by triggered_on.
  // Each attempt therefore ends when the next attempt of the same logical row starts.
  for (const auto& p : pointers()) chained.push_back({p.physical_table, p.logical, n(P::TriggeredOn)});
  for (const auto& v : chained) {
    // LEAD over (order, id) takes the next start within the same key, with id breaking ties on
    // equal starts. The last version has no successor and gets 'infinity'. For example, versions
    // starting at 1, 5 and 9 end at 5, 9 and infinity.
    up.push_back(fmt::format(
        "UPDATE \"{0}\" SET \"valid_to\" = COALESCE(n.\"next_valid_from\", 'infinity') FROM (SELECT \"id\", "
        "LEAD(\"{1}\") OVER (PARTITION BY \"{2}\" ORDER BY \"{1}\", \"id\") AS \"next_valid_from\" FROM \"{0}\") AS n "
        "WHERE \"{0}\".\"id\" = n.\"id\"",
        v.table, v.order, v.key));
    // This cannot fail, because the COALESCE above leaves no row NULL.
    up.push_back(fmt::format("ALTER TABLE \"{0}\" ALTER COLUMN \"valid_to\" SET NOT NULL", v.table));
  }
  // Tables of deleted function versions move to the latest live version.
  up.push_back(
      "UPDATE \"tables\" SET \"function_version_id\" = (SELECT f.\"id\" FROM \"functions\" AS f WHERE "
      "f.\"function_id\" = \"tables\".\"function_id\" AND f.\"status\" <> 'D' ORDER BY f.\"defined_on\" DESC, "
      "f.\"id\" DESC LIMIT 1) WHERE \"function_version_id\" IN (SELECT \"id\" FROM \"functions\" WHERE \"status\" = "
      "'D')");
  // These deletes run after tables were re-pointed away from deleted function versions, and the
  // child tables come before functions. If a function has no live version, the re-pointing
  // subquery yields NULL for its tables.
  for (auto table : {n(D::Table), n(Tg::Table), n(T::Table), n(F::Table)}) {
    up.push_back(fmt::format("DELETE FROM \"{0}\" WHERE \"status\" = 'D'", table));
  }
  // Only dependencies lose status. Tables keep theirs, which the close below reads.
  up.push_back("ALTER TABLE \"dependencies\" DROP COLUMN \"status\"");
  // For tables, only active rows whose name starts with the literal prefix qv.fn_state__ are
  // closed. The backslashes escape LIKE's single-character wildcard, so the underscores match only
  // themselves.
  up.push_back(close_with_function(
      n(T::Table), " AND \"tables\".\"status\" = 'A' AND \"tables\".\"name\" LIKE 'qv.fn\\_state\\_\\_%'"));
  // Dependencies and triggers of fully closed functions are closed with no further filter.
  up.push_back(close_with_function(n(D::Table), ""));
  up.push_back(close_with_function(n(Tg::Table), ""));
  for (auto table :
       {"functions_current", "function_patches_current", "tables_current", "dependencies_current", "triggers_current",
        "logical_function_run_pointers_current", "logical_table_data_version_pointers_current"}) {
    up.push_back(fmt::format("DROP TABLE \"{0}\"", table));
  }
  // Pointer tables are dropped only after their data was copied onto the physical rows above.
  for (const auto& p : pointers()) up.push_back(fmt::format("DROP TABLE \"{0}\"", p.table));
  // For each project-scoped table of the archived catalogue, only project_isolation is dropped;
  // compose then creates both project_isolation and across_projects.
  for (const auto& table : archive::v4::project_scoped_tables()) {
    up.push_back(fmt::format("DROP POLICY project_isolation ON {0}", table.name));
    up.push_back(compose::project_isolation_policy(table));
    up.push_back(compose::across_projects_policy(table));
  }
  up.push_back(render::update_db_version(4));

  // Every retired statement uses IF EXISTS, so this list runs whether or not each object is
  // present.
  auto& retired = d.retired;
  for (auto view : {"dependencies_current__with_names", "functions_current__with_names", "tables_current__with_names",
                    "triggers_current__with_names"}) {
    retired.push_back(fmt::format("DROP VIEW IF EXISTS {0}", view));
  }
  for (const auto& v : versioned_tables()) {
    retired.push_back(fmt::format("DROP TRIGGER IF EXISTS {0}__maintain_current ON {0}", v.table));
    retired.push_back(fmt::format("DROP FUNCTION IF EXISTS {0}__maintain_current_fn()", v.table));
  }
  // Each trigger is dropped before the function it calls, because a function with dependent
  // triggers cannot be dropped without CASCADE.
  for (const auto& p : pointers()) {
    retired.push_back(fmt::format("DROP TRIGGER IF EXISTS {0}__maintain_current ON {0}", p.table));
    retired.push_back(fmt::format("DROP TRIGGER IF EXISTS {0}__immutable_no_update ON {0}", p.table));
    retired.push_back(fmt::format("DROP TRIGGER IF EXISTS {0}__immutable_no_delete ON {0}", p.table));
    retired.push_back(fmt::format("DROP FUNCTION IF EXISTS {0}__maintain_current_fn()", p.table));
    retired.push_back(fmt::format("DROP FUNCTION IF EXISTS {0}__immutable_fn()", p.table));
  }
  for (auto index : kRetiredIndexes)
    retired.push_back(render::render_schema(builder::IndexDropStatement(index).if_exists()));
  return d;
}

}  // namespace qv_schema::schema::deltas::v3_to_v4
