/*
 * Assembles the current catalogue as a schema source. A fixed, ordered list of entity definitions
 * feeds the composed tables, indexes, views and seeds. A separate list of project-scoped tables
 * feeds row-level security, and migration steps come from the deltas lookup. The entity list and
 * the source are function-local statics, so every caller sees the same objects.
 */
#include "qv_schema/schema/catalogue/current.h"

#include <fmt/format.h>

#include "qv_schema/builder/postgres.h"
#include "qv_schema/schema/deltas/deltas.h"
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

namespace qv_schema::schema::catalogue {

const compose::Entities& entities() {
  // Built once on first call, thread-safely under C++ static initialisation rules. The composing
  // functions walk it front to back, so this order is the order of every generated statement list.
  static const compose::Entities list = {
      std::make_shared<current::system::Defs>(),
      std::make_shared<current::users::Defs>(),
      std::make_shared<current::service_tokens::Defs>(),
      std::make_shared<current::groups::Defs>(),
      std::make_shared<current::projects::Defs>(),
      std::make_shared<current::connections::Defs>(),
      std::make_shared<current::collections::Defs>(),
      std::make_shared<current::roles::Defs>(),
      std::make_shared<current::users_roles::Defs>(),
      std::make_shared<current::sessions::Defs>(),
      std::make_shared<current::permissions::Defs>(),
      std::make_shared<current::bundles::Defs>(),
      std::make_shared<current::functions::Defs>(),
      std::make_shared<current::function_patches::Defs>(),
      std::make_shared<current::function_versions::Defs>(),
      std::make_shared<current::tables::Defs>(),
      std::make_shared<current::dependencies::Defs>(),
      std::make_shared<current::triggers::Defs>(),
      std::make_shared<current::executions::Defs>(),
      std::make_shared<current::transactions::Defs>(),
      std::make_shared<current::logical_function_runs::Defs>(),
      std::make_shared<current::logical_table_data_versions::Defs>(),
      std::make_shared<current::physical_function_runs::Defs>(),
      std::make_shared<current::physical_table_data_versions::Defs>(),
      std::make_shared<current::table_partitions::Defs>(),
      std::make_shared<current::workers::Defs>(),
      std::make_shared<current::logical_function_run_inputs::Defs>(),
      std::make_shared<current::metrics_facts::Defs>(),
  };
  return list;
}

// Every table here gets the row-level security statements, which alter a project_id column, so
// each must have one. Projects, users and the other global tables stay out. A fresh vector is
// built on each call.
std::vector<builder::Iden> project_scoped_tables() {
  return {current::groups::Groups::Table,
          current::connections::Connections::Table,
          current::collections::Collections::Table,
          current::bundles::Bundles::Table,
          current::functions::Functions::Table,
          current::function_patches::FunctionPatches::Table,
          current::tables::Tables::Table,
          current::dependencies::Dependencies::Table,
          current::triggers::Triggers::Table,
          current::executions::Executions::Table,
          current::transactions::Transactions::Table,
          current::physical_function_runs::PhysicalFunctionRuns::Table,
          current::physical_table_data_versions::PhysicalTableDataVersions::Table,
          current::table_partitions::TablePartitions::Table,
          current::workers::Workers::Table,
          current::logical_function_runs::LogicalFunctionRuns::Table,
          current::logical_table_data_versions::LogicalTableDataVersions::Table,
          current::logical_function_run_inputs::LogicalFunctionRunInputs::Table,
          current::metrics_facts::MetricsFacts::Table};
}

// The version the composed schema describes; the header gives delta steps into versions 2 through
// 13, ending here.
std::uint64_t Source::current_version() const { return 13; }
// These two overrides are all the composing base class needs to build every list.
const compose::Entities& Source::entity_list() const { return entities(); }
std::vector<builder::Iden> Source::project_tables() const { return project_scoped_tables(); }

// A found step is moved out unchanged. The fallback passes the error text as the RAISE argument
// for the '%' placeholder, so a percent sign or quote inside the message prints as is and is not
// read as format or SQL.
Delta Source::delta(std::uint64_t version) const {
  auto step = deltas::get(version);
  if (step.ok()) return std::move(step).value();
  // No step: a statement that fails with the reason, so the upgrade that asked
  // for it stops and its transaction rolls back.
  return Delta{{fmt::format("DO $$ BEGIN RAISE EXCEPTION '%', {0}; END $$", builder::quote_literal(step.error()))}, {}};
}

// One Source for the process, created on first call and returned by reference to every caller.
const Source& source() {
  static const Source value;
  return value;
}

}  // namespace qv_schema::schema::catalogue
