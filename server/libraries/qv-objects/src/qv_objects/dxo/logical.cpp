/*
 * Registers the six projections for logical runs, table data versions and run inputs, all
 * project-scoped, with the DAO registry before main.
 */
#include "qv_objects/dxo/logical.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::logical {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

// The registry test expects this exact order within the logical module, so reorder these lines
// only together with its expected table.
const DaoRegistrar logical_function_run_db{scoped_dao_projection<LogicalFunctionRunDB>};
const DaoRegistrar function_run_db_with_names{scoped_dao_projection<FunctionRunDBWithNames>};
const DaoRegistrar logical_table_data_version_db{scoped_dao_projection<LogicalTableDataVersionDB>};
const DaoRegistrar active_logical_table_data_version_db{scoped_dao_projection<ActiveLogicalTableDataVersionDB>};
const DaoRegistrar table_data_version_db_with_names{scoped_dao_projection<TableDataVersionDBWithNames>};
const DaoRegistrar logical_function_run_input_db{scoped_dao_projection<LogicalFunctionRunInputDB>};

}  // namespace
}  // namespace qv_objects::dxo::logical
