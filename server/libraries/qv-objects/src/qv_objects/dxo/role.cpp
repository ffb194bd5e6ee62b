/*
 * Registers RoleDB and its with-names view, both unscoped through dao_projection, with the DAO
 * registry before main.
 */
#include "qv_objects/dxo/role.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::role {
namespace {

using qn_objects::dao_registry::dao_projection;
using qn_objects::dao_registry::DaoRegistrar;

const DaoRegistrar role_db{dao_projection<RoleDB>};
const DaoRegistrar role_db_with_names{dao_projection<RoleDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::role
