/*
 * Converts the listed id columns of the run, execution and transaction tables from text to bigint.
 * Foreign keys touching those tables would block the type change. So delta() saves their
 * definitions into a temporary table and drops them. It then converts each table's columns in one
 * ALTER TABLE, recreates the keys from the saved text and drops the temporary table. The logical
 * runs' function version column also loses and regains its default around the conversion, with a
 * fixed fallback for rows that held no number.
 */
#include "qv_schema/schema/deltas/v7_to_v8.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/function_patches.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/logical_function_run_inputs.h"
#include "qv_schema/schema/archive/v4/logical_function_runs.h"
#include "qv_schema/schema/archive/v4/logical_table_data_versions.h"
#include "qv_schema/schema/archive/v4/physical_function_runs.h"
#include "qv_schema/schema/archive/v4/physical_table_data_versions.h"
#include "qv_schema/schema/archive/v4/table_partitions.h"
#include "qv_schema/schema/archive/v4/tables.h"
#include "qv_schema/schema/archive/v4/transactions.h"
#include "qv_schema/schema/archive/v4/workers.h"
#include "qv_schema/schema/render.h"

namespace qv_schema::schema::deltas::v7_to_v8 {

namespace {

using namespace archive::v4;
using L = logical_function_runs::LogicalFunctionRuns;

// Where the foreign keys from or to the converted tables wait while the
// columns change type.
constexpr const char* kSavedKeys = "qv_v8_foreign_keys";
// The function version of logical runs that named none.
constexpr const char* kNoFunctionVersion = "197001010000000001";

// One table and the columns of it to convert; its other columns keep their type.
struct Converted {
  std::string table;
  std::vector<std::string> columns;
};

// Reads the table name from the enum, so every listed column must belong to that enum's table.
template <IdentifierEnum E>
Converted convert(std::initializer_list<E> columns) {
  Converted c{std::string(name_of(E::Table)), {}};
  for (auto column : columns) c.columns.emplace_back(name_of(column));
  return c;
}

// tables and table_partitions convert only their references, and functions only its own id.
std::vector<Converted> converted() {
  using E = executions::Executions;
  using FP = function_patches::FunctionPatches;
  using F = functions::Functions;
  using I = logical_function_run_inputs::LogicalFunctionRunInputs;
  using Lt = logical_table_data_versions::LogicalTableDataVersions;
  using P = physical_function_runs::PhysicalFunctionRuns;
  using Pt = physical_table_data_versions::PhysicalTableDataVersions;
  using Tp = table_partitions::TablePartitions;
  using T = tables::Tables;
  using Tx = transactions::Transactions;
  using W = workers::Workers;
  return {
      convert({E::Id, E::FunctionVersionId}),
      convert({FP::Id, FP::ParentFunctionVersionId}),
      convert({F::Id}),
      convert({I::ExecutionId, I::TransactionId, I::LogicalFunctionRunId, I::RequirementLogicalTableDataVersionId}),
      convert({L::Id, L::ExecutionId, L::TransactionId, L::FunctionVersionId}),
      convert({Lt::Id, Lt::ExecutionId, Lt::TransactionId, Lt::ProducerLogicalFunctionRunId}),
      convert({P::Id, P::FunctionVersionId, P::FunctionVersionPatchId, P::ExecutionId, P::TransactionId,
               P::LogicalFunctionRunId}),
      convert({Pt::Id, Pt::FunctionVersionId, Pt::FunctionVersionPatchId, Pt::ExecutionId, Pt::TransactionId,
               Pt::PhysicalFunctionRunId, Pt::LogicalTableDataVersionId, Pt::WithDataTableDataVersionId}),
      convert({Tp::FunctionVersionId, Tp::TableDataVersionId}),
      convert({T::FunctionVersionId}),
      convert({Tx::Id, Tx::ExecutionId}),
      convert({W::Id, W::ExecutionId, W::TransactionId, W::FunctionVersionId, W::PhysicalFunctionRunId}),
  };
}

// The number in a text id: leading non-digits and every hyphen dropped; no
// digits left gives NULL.
std::string number_in(const std::string& column) {
  // Example: 'job-12-34' loses its leading 'job-' to give '12-34', then its hyphens to give
  // '1234'. 'none' strips to '' and becomes NULL. A non-digit left after the prefix, such as in
  // '1b', makes the cast raise an error, failing the ALTER.
  return fmt::format("NULLIF(replace(regexp_replace(\"{0}\", '^[^0-9]+', ''), '-', ''), '')::bigint", column);
}

}  // namespace

Delta delta() {
  auto tables = converted();
  std::vector<std::string> quoted;
  for (const auto& t : tables) quoted.push_back(fmt::format("'{}'", t.table));
  // names is the quoted, comma-separated table list used on both sides of the catalogue filter
  // below.
  std::string names = fmt::format("{}", fmt::join(quoted, ", "));
  std::string lfr(name_of(L::Table));
  std::string lfr_version(name_of(L::FunctionVersionId));

  Delta d;
  // Captures foreign keys in the current schema whose referencing or referenced table is
  // converted. pg_get_constraintdef keeps the full definition so each key can be recreated
  // verbatim. A TEMP table lives only for its session, so these statements must run on one
  // connection.
  d.up.push_back(fmt::format(
      "CREATE TEMP TABLE {0} AS SELECT cls.relname AS table_name, con.conname AS constraint_name, "
      "pg_get_constraintdef(con.oid) AS definition FROM pg_constraint con JOIN pg_class cls ON cls.oid = "
      "con.conrelid JOIN pg_class ref ON ref.oid = con.confrelid JOIN pg_namespace ns ON ns.oid = con.connamespace "
      "AND ns.nspname = current_schema() WHERE con.contype = 'f' AND (cls.relname IN ({1}) OR ref.relname IN ({1}))",
      kSavedKeys, names));
  d.up.push_back(
      fmt::format("DO $$ DECLARE fk record; BEGIN FOR fk IN SELECT * FROM {0} LOOP EXECUTE format('ALTER TABLE %I DROP "
                  "CONSTRAINT %I', fk.table_name, fk.constraint_name); END LOOP; END $$",
                  kSavedKeys));
  // The default is removed before the type change and set again as bigint afterwards, so the
  // conversion never casts the old text default.
  d.up.push_back(fmt::format("ALTER TABLE \"{0}\" ALTER COLUMN \"{1}\" DROP DEFAULT", lfr, lfr_version));
  for (const auto& t : tables) {
    std::vector<std::string> clauses;
    for (const auto& column : t.columns) {
      std::string number = number_in(column);
      // Only logical_function_runs.function_version_id gets the fallback: values with no digits
      // there become kNoFunctionVersion, while elsewhere they stay NULL.
      if (t.table == lfr && column == lfr_version)
        number = fmt::format("COALESCE({0}, {1})", number, kNoFunctionVersion);
      clauses.push_back(fmt::format("ALTER COLUMN \"{0}\" TYPE bigint USING {1}", column, number));
    }
    d.up.push_back(fmt::format("ALTER TABLE \"{0}\" {1}", t.table, fmt::join(clauses, ", ")));
  }
  // New logical runs naming no function version get the same value that converted rows without one
  // received.
  d.up.push_back(
      fmt::format("ALTER TABLE \"{0}\" ALTER COLUMN \"{1}\" SET DEFAULT {2}", lfr, lfr_version, kNoFunctionVersion));
  // Keys are recreated only after every column is bigint, so both sides of each key share one type
  // again. %s inserts the saved definition unquoted.
  d.up.push_back(
      fmt::format("DO $$ DECLARE fk record; BEGIN FOR fk IN SELECT * FROM {0} LOOP EXECUTE format('ALTER TABLE %I ADD "
                  "CONSTRAINT %I %s', fk.table_name, fk.constraint_name, fk.definition); END LOOP; END $$",
                  kSavedKeys));
  d.up.push_back(fmt::format("DROP TABLE {0}", kSavedKeys));
  d.up.push_back(render::update_db_version(8));
  return d;
}

}  // namespace qv_schema::schema::deltas::v7_to_v8
