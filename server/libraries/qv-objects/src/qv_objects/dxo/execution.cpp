/*
 * Registers ExecutionDB and its with-names view, both project-scoped and in this order, before
 * main.
 */
#include "qv_objects/dxo/execution.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::execution {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

// Swapping these two lines changes the order that the registry test checks.
const DaoRegistrar execution_db{scoped_dao_projection<ExecutionDB>};
const DaoRegistrar execution_db_with_names{scoped_dao_projection<ExecutionDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::execution
