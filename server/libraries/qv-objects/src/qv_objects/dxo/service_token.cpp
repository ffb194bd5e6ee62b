/*
 * Registers the service token projection and its with-names view, both unscoped through
 * dao_projection, with the DAO registry before main.
 */
#include "qv_objects/dxo/service_token.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::service_token {
namespace {

using qn_objects::dao_registry::dao_projection;
using qn_objects::dao_registry::DaoRegistrar;

const DaoRegistrar service_token_db{dao_projection<ServiceTokenDB>};
const DaoRegistrar service_token_db_with_names{dao_projection<ServiceTokenDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::service_token
