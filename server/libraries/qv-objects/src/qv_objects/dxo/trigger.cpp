/*
 * Registers TriggerDB and its with-names view, both project-scoped, with the DAO registry before
 * main, in this order.
 */
#include "qv_objects/dxo/trigger.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::trigger {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

const DaoRegistrar trigger_db{scoped_dao_projection<TriggerDB>};
const DaoRegistrar trigger_db_with_names{scoped_dao_projection<TriggerDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::trigger
