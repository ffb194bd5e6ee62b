/*
 * Builds two namespace-scope registrars at static initialization, one from the dao_projection of
 * each session data object.
 */
#include "qv_objects/dxo/auth.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::auth {
namespace {

using qn_objects::dao_registry::dao_projection;
using qn_objects::dao_registry::DaoRegistrar;

const DaoRegistrar session_db{dao_projection<SessionDB>};
const DaoRegistrar session_db_with_names{dao_projection<SessionDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::auth
