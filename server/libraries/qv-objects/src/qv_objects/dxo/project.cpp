/*
 * Registers the three project projections through dao_projection, so none is project-scoped, in
 * the order active, resolved, with names.
 */
#include "qv_objects/dxo/project.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::project {
namespace {

using qn_objects::dao_registry::dao_projection;
using qn_objects::dao_registry::DaoRegistrar;

const DaoRegistrar active_project_db{dao_projection<ActiveProjectDB>};
const DaoRegistrar project_db{dao_projection<ProjectDB>};
const DaoRegistrar active_project_db_with_names{dao_projection<ActiveProjectDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::project
