/*
 * Registers UserDB and its with-names view, both unscoped through dao_projection, with the DAO
 * registry before main.
 */
#include "qv_objects/dxo/user.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::user {
namespace {

using qn_objects::dao_registry::dao_projection;
using qn_objects::dao_registry::DaoRegistrar;

const DaoRegistrar user_db{dao_projection<UserDB>};
const DaoRegistrar user_db_with_names{dao_projection<UserDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::user
