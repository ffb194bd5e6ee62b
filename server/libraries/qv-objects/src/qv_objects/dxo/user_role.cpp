/*
 * Registers the user role projection and its with-names view, both unscoped through
 * dao_projection, with the DAO registry before main.
 */
#include "qv_objects/dxo/user_role.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::user_role {
namespace {

using qn_objects::dao_registry::dao_projection;
using qn_objects::dao_registry::DaoRegistrar;

const DaoRegistrar user_role_db{dao_projection<UserRoleDB>};
const DaoRegistrar user_role_db_with_names{dao_projection<UserRoleDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::user_role
