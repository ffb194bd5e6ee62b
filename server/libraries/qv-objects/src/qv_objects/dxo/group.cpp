/*
 * Registers GroupDBWithNames and then GroupDB, both project-scoped, with the DAO registry before
 * main; the registry test expects this order.
 */
#include "qv_objects/dxo/group.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::group {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

const DaoRegistrar group_db_with_names{scoped_dao_projection<GroupDBWithNames>};
const DaoRegistrar group_db{scoped_dao_projection<GroupDB>};

}  // namespace
}  // namespace qv_objects::dxo::group
