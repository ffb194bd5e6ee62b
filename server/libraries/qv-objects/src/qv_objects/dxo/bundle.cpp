/*
 * Builds one registrar at static initialization from the scoped_dao_projection of BundleDB.
 */
#include "qv_objects/dxo/bundle.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::bundle {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

const DaoRegistrar bundle_db{scoped_dao_projection<BundleDB>};

}  // namespace
}  // namespace qv_objects::dxo::bundle
