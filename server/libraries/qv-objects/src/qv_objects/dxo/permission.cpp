/*
 * Registers the permission projection and its with-names view through dao_projection, not
 * scoped_dao_projection, so the registry test expects both to be unscoped.
 */
#include "qv_objects/dxo/permission.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::permission {
namespace {

using qn_objects::dao_registry::dao_projection;
using qn_objects::dao_registry::DaoRegistrar;

const DaoRegistrar permission_db{dao_projection<PermissionDB>};
const DaoRegistrar permission_db_with_names{dao_projection<PermissionDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::permission
