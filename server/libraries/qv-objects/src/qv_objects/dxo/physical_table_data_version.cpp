/*
 * Registers three physical table data version projections, all project-scoped, with the DAO
 * registry before main.
 */
#include "qv_objects/dxo/physical_table_data_version.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::physical_table_data_version {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

const DaoRegistrar physical_table_data_version_db{scoped_dao_projection<PhysicalTableDataVersionDB>};
// The with-names view is registered before the with-function view it extends, so registration
// order need not follow extension order.
const DaoRegistrar physical_table_data_version_db_with_names{
    scoped_dao_projection<PhysicalTableDataVersionDBWithNames>};
const DaoRegistrar physical_table_data_version_db_with_function{
    scoped_dao_projection<PhysicalTableDataVersionDBWithFunction>};

}  // namespace
}  // namespace qv_objects::dxo::physical_table_data_version
