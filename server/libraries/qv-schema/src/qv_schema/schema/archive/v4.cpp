/*
 * Registers the frozen version-4 catalogue: a fixed list of entity definitions, a list of
 * project-scoped tables, and a Source that reports version 4 and hands both lists to the
 * compose::EntitySource base. entities() and source() build their values once in function-local
 * statics, so every caller shares the same objects. delta() exists only to satisfy the interface,
 * and calling it stops the process.
 */
#include "qv_schema/schema/archive/v4.h"

#include <fmt/format.h>

#include "qv_common/fatal.h"
#include "qv_schema/schema/archive/v4/bundles.h"
#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/connections.h"
#include "qv_schema/schema/archive/v4/dependencies.h"
#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/function_patches.h"
#include "qv_schema/schema/archive/v4/function_versions.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/groups.h"
#include "qv_schema/schema/archive/v4/logical_function_run_inputs.h"
#include "qv_schema/schema/archive/v4/logical_function_runs.h"
#include "qv_schema/schema/archive/v4/logical_table_data_versions.h"
#include "qv_schema/schema/archive/v4/permissions.h"
#include "qv_schema/schema/archive/v4/physical_function_runs.h"
#include "qv_schema/schema/archive/v4/physical_table_data_versions.h"
#include "qv_schema/schema/archive/v4/projects.h"
#include "qv_schema/schema/archive/v4/roles.h"
#include "qv_schema/schema/archive/v4/sessions.h"
#include "qv_schema/schema/archive/v4/table_partitions.h"
#include "qv_schema/schema/archive/v4/tables.h"
#include "qv_schema/schema/archive/v4/transactions.h"
#include "qv_schema/schema/archive/v4/triggers.h"
#include "qv_schema/schema/archive/v4/users.h"
#include "qv_schema/schema/archive/v4/users_roles.h"
#include "qv_schema/schema/archive/v4/with_status_views.h"
#include "qv_schema/schema/archive/v4/workers.h"
#include "qv_schema/schema/current/system.h"

namespace qv_schema::schema::archive::v4 {

const compose::Entities& entities() {
  // Built on the first call; later calls return the same list. The first entry is today's system
  // entity, not an archived one. In this order groups and connections precede collections, and
  // collections precedes bundles and dependencies, which matches the foreign keys those tables
  // declare.
  static const compose::Entities list = {
      std::make_shared<current::system::Defs>(),
      std::make_shared<users::Defs>(),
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
      std::make_shared<with_status_views::Defs>(),
  };
  return list;
}

std::vector<builder::Iden> project_scoped_tables() {
  // The 9 entities not listed here are system, users, projects, roles, users_roles, sessions,
  // permissions, function_versions and with_status_views. The order also differs from entities():
  // for example, logical_function_runs comes after workers.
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
          logical_function_run_inputs::LogicalFunctionRunInputs::Table};
}

// The version reported for the catalogue this source builds.
std::uint64_t Source::current_version() const { return 4; }
const compose::Entities& Source::entity_list() const { return entities(); }
std::vector<builder::Iden> Source::project_tables() const { return project_scoped_tables(); }

Delta Source::delta(std::uint64_t version) const {
  // No Delta is ever returned; the requested version only goes into the message passed to fatal.
  qv_common::fatal::fatal(fmt::format("the archived catalogue has no migration step into version {}", version));
}

const Source& source() {
  // A function-local static, initialised once on first use; C++ makes that initialisation
  // thread-safe.
  static const Source value;
  return value;
}

}  // namespace qv_schema::schema::archive::v4
