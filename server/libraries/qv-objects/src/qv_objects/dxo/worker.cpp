/*
 * Registers WorkerDBWithNames before WorkerDB, both project-scoped, with the DAO registry before
 * main; the registry test checks this order.
 */
#include "qv_objects/dxo/worker.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::worker {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

const DaoRegistrar worker_db_with_names{scoped_dao_projection<WorkerDBWithNames>};
const DaoRegistrar worker_db{scoped_dao_projection<WorkerDB>};

}  // namespace
}  // namespace qv_objects::dxo::worker
