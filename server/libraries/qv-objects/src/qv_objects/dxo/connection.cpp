/*
 * Registers ConnectionDB's project-scoped projection with the DAO registry during static
 * initialization, before main, through an unnamed DaoRegistrar.
 */
#include "qv_objects/dxo/connection.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::connection {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

const DaoRegistrar connection_db{scoped_dao_projection<ConnectionDB>};

}  // namespace
}  // namespace qv_objects::dxo::connection
