/*
 * Renames the start column of every versioned table to valid_from, pairing it with valid_to.
 * Migration::up() emits, per table, the column rename plus a guarded rename of its NOT NULL
 * constraint, then the version stamp. Migration::retired() drops old indexes with IF EXISTS.
 * Unlike the neighbouring deltas, it is a SchemaDelta subclass rather than a Delta value.
 */
#include "qv_schema/schema/deltas/v5_to_v6.h"

#include <utility>

#include <fmt/format.h>

#include "qv_schema/schema/archive/v4/dependencies.h"
#include "qv_schema/schema/archive/v4/function_patches.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/physical_function_runs.h"
#include "qv_schema/schema/archive/v4/physical_table_data_versions.h"
#include "qv_schema/schema/archive/v4/tables.h"
#include "qv_schema/schema/archive/v4/triggers.h"
#include "qv_schema/schema/render.h"

namespace qv_schema::schema::deltas::v5_to_v6 {

namespace {

using namespace archive::v4;

// Takes the table name from the enum's own Table member, so the table and column always belong
// together.
template <IdentifierEnum E>
std::pair<std::string, std::string> start_of(E column) {
  return {std::string(name_of(E::Table)), std::string(name_of(column))};
}

// Five tables start at defined_on and the two physical tables at triggered_on; all seven become
// valid_from.
std::vector<std::pair<std::string, std::string>> start_columns() {
  return {start_of(functions::Functions::DefinedOn),
          start_of(function_patches::FunctionPatches::DefinedOn),
          start_of(tables::Tables::DefinedOn),
          start_of(dependencies::Dependencies::DefinedOn),
          start_of(triggers::Triggers::DefinedOn),
          start_of(physical_function_runs::PhysicalFunctionRuns::TriggeredOn),
          start_of(physical_table_data_versions::PhysicalTableDataVersions::TriggeredOn)};
}

}  // namespace

std::vector<std::string> Migration::up() const {
  std::vector<std::string> out;
  for (const auto& [table, column] : start_columns()) {
    // A rename touches no rows, and indexes and constraints on the column stay attached under
    // their old names.
    out.push_back(fmt::format("ALTER TABLE \"{0}\" RENAME COLUMN \"{1}\" TO \"valid_from\"", table, column));
    // Servers that name NOT NULL constraints keep the old column's name on
    // them; older servers have no such constraint to rename.
    out.push_back(fmt::format(
        "DO $$ BEGIN IF EXISTS (SELECT FROM pg_constraint WHERE conrelid = '\"{0}\"'::regclass AND conname = "
        "'{0}_{1}_not_null') THEN ALTER TABLE \"{0}\" RENAME CONSTRAINT \"{0}_{1}_not_null\" TO "
        "\"{0}_valid_from_not_null\"; END IF; END $$",
        table, column));
  }
  out.push_back(render::update_db_version(6));
  return out;
}

std::vector<std::string> Migration::retired() const {
  std::vector<std::string> out;
  // Each name gives one DROP INDEX IF EXISTS, so a database lacking some of them still completes
  // this step.
  for (auto index :
       {"dependencies___dependency_id__defined_on__id___idx", "function_patches___function_id__defined_on___idx",
        "function_patches___parent_fv_id__defined_on__id___idx", "functions___function_id__defined_on__id___idx",
        "pfr___logical_function_run_id__triggered_on__id___idx", "pfr___status__project_id__triggered_on___idx",
        "ptdv___logical_table_data_version_id__triggered_on__id___idx", "tables___table_id__defined_on__id___idx",
        "triggers___trigger_id__defined_on__id___idx"}) {
    out.push_back(render::render_schema(builder::IndexDropStatement(index).if_exists()));
  }
  return out;
}

}  // namespace qv_schema::schema::deltas::v5_to_v6
