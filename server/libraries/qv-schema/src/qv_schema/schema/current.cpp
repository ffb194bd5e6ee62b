/*
 * Defines the current schema as a source. An ordered list of entity definitions supplies tables,
 * indexes, views, triggers, statistics and seeds. A list of project-scoped tables supplies
 * row-level security, and the deltas lookup supplies migration steps. The entity list and the
 * source are statics built on first use, and a failed lookup becomes a statement that aborts the
 * migration.
 */
#include "qv_schema/schema/current.h"

#include <fmt/format.h>

#include "qv_schema/builder/postgres.h"
#include "qv_schema/schema/deltas.h"
#include "qv_schema/schema/current/system.h"
#include "qv_schema/schema/current/users.h"
#include "qv_schema/schema/current/service_tokens.h"
#include "qv_schema/schema/current/groups.h"
#include "qv_schema/schema/current/projects.h"
#include "qv_schema/schema/current/connections.h"
#include "qv_schema/schema/current/collections.h"
#include "qv_schema/schema/current/roles.h"
#include "qv_schema/schema/current/users_roles.h"
#include "qv_schema/schema/current/sessions.h"
#include "qv_schema/schema/current/permissions.h"
#include "qv_schema/schema/current/bundles.h"
#include "qv_schema/schema/current/functions.h"
#include "qv_schema/schema/current/function_patches.h"
#include "qv_schema/schema/current/function_versions.h"
#include "qv_schema/schema/current/tables.h"
#include "qv_schema/schema/current/dependencies.h"
#include "qv_schema/schema/current/triggers.h"
#include "qv_schema/schema/current/executions.h"
#include "qv_schema/schema/current/transactions.h"
#include "qv_schema/schema/current/logical_function_runs.h"
#include "qv_schema/schema/current/logical_table_data_versions.h"
#include "qv_schema/schema/current/physical_function_runs.h"
#include "qv_schema/schema/current/physical_table_data_versions.h"
#include "qv_schema/schema/current/table_partitions.h"
#include "qv_schema/schema/current/workers.h"
#include "qv_schema/schema/current/logical_function_run_inputs.h"
#include "qv_schema/schema/current/metrics_facts.h"

namespace qv_schema::schema::current {

const compose::Entities& entities() {
  // Composition reads this list in order, so reordering it reorders every generated statement
  // list; an entity reaches the schema only once it is added here.
  static const compose::Entities list = {
      std::make_shared<system::Defs>(),
      std::make_shared<users::Defs>(),
      std::make_shared<service_tokens::Defs>(),
      std::make_shared<groups::Defs>(),
      std::make_shared<projects::Defs>(),
      std::make_shared<connections::Defs>(),
      std::make_shared<collections::Defs>(),
      std::make_shared<roles::Defs>(),
      std::make_shared<users_roles::Defs>(),
      std::make_shared<sessions::Defs>(),
      std::make_shared<permissions::Defs>(),
      std::make_shared<bundles::Defs>(),
      std::make_shared<functions::Defs>(),
      std::make_shared<function_patches::Defs>(),
      std::make_shared<function_versions::Defs>(),
      std::make_shared<tables::Defs>(),
      std::make_shared<dependencies::Defs>(),
      std::make_shared<triggers::Defs>(),
      std::make_shared<executions::Defs>(),
      std::make_shared<transactions::Defs>(),
      std::make_shared<logical_function_runs::Defs>(),
      std::make_shared<logical_table_data_versions::Defs>(),
      std::make_shared<physical_function_runs::Defs>(),
      std::make_shared<physical_table_data_versions::Defs>(),
      std::make_shared<table_partitions::Defs>(),
      std::make_shared<workers::Defs>(),
      std::make_shared<logical_function_run_inputs::Defs>(),
      std::make_shared<metrics_facts::Defs>(),
  };
  return list;
}

std::vector<builder::Iden> project_scoped_tables() {
  // Each listed table gets the project_id default, forced row-level security and both policies.
  // Any table added here needs a project_id column, since the generated ALTER statements name it.
  return {groups::Groups::Table,
          connections::Connections::Table,
          collections::Collections::Table,
          bundles::Bundles::Table,
          functions::Functions::Table,
          function_patches::FunctionPatches::Table,
          tables::Tables::Table,
          dependencies::Dependencies::Table,
          triggers::Triggers::Table,
          executions::Executions::Table,
          transactions::Transactions::Table,
          physical_function_runs::PhysicalFunctionRuns::Table,
          physical_table_data_versions::PhysicalTableDataVersions::Table,
          table_partitions::TablePartitions::Table,
          workers::Workers::Table,
          logical_function_runs::LogicalFunctionRuns::Table,
          logical_table_data_versions::LogicalTableDataVersions::Table,
          logical_function_run_inputs::LogicalFunctionRunInputs::Table,
          metrics_facts::MetricsFacts::Table};
}

// Version of the schema these entities describe.
std::uint64_t Source::current_version() const { return 13; }
// These two overrides are all the composing base class needs to build every list.
const compose::Entities& Source::entity_list() const { return entities(); }
std::vector<builder::Iden> Source::project_tables() const { return project_scoped_tables(); }

// A found step is returned as is. Otherwise a DO block raises an exception whose message is the
// quoted error text, given as the argument of the '%' placeholder so a percent sign or quote in it
// stays literal; the step's second list is left empty.
Delta Source::delta(std::uint64_t version) const {
  auto step = deltas::get(version);
  if (step.ok()) return std::move(step).value();
  // No step: a statement that fails with the reason, so the upgrade that asked
  // for it stops and its transaction rolls back.
  return Delta{{fmt::format("DO $$ BEGIN RAISE EXCEPTION '%', {0}; END $$", builder::quote_literal(step.error()))}, {}};
}

// Returned by reference to a single function-local static, created on first call.
const Source& source() {
  static const Source value;
  return value;
}

}  // namespace qv_schema::schema::current
