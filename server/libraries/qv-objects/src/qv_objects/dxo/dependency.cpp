/*
 * Registers the two dependency projections, both project-scoped, with the DAO registry before
 * main.
 */
#include "qv_objects/dxo/dependency.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::dependency {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

// Declaration order is registration order, which the registry test checks within this module.
const DaoRegistrar dependency_db{scoped_dao_projection<DependencyDB>};
const DaoRegistrar dependency_db_with_names{scoped_dao_projection<DependencyDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::dependency
