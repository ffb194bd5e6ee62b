/*
 * Registers the physical function run projection and its with-names view, both project-scoped,
 * with the DAO registry before main, in this order.
 */
#include "qv_objects/dxo/physical_function_run.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::physical_function_run {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

const DaoRegistrar physical_function_run_db{scoped_dao_projection<PhysicalFunctionRunDB>};
const DaoRegistrar physical_function_run_db_with_names{scoped_dao_projection<PhysicalFunctionRunDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::physical_function_run
