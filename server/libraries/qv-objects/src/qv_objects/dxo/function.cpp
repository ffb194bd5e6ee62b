/*
 * Registers the five function projections, all project-scoped, with the DAO registry before main.
 */
#include "qv_objects/dxo/function.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::function {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

// This is the registration order the registry test expects: FunctionDB, FunctionPatchDB,
// FunctionPatchDBWithNames, FunctionDBWithNames, FunctionVersionDBWithNames.
const DaoRegistrar function_db{scoped_dao_projection<FunctionDB>};
const DaoRegistrar function_patch_db{scoped_dao_projection<FunctionPatchDB>};
const DaoRegistrar function_patch_db_with_names{scoped_dao_projection<FunctionPatchDBWithNames>};
const DaoRegistrar function_db_with_names{scoped_dao_projection<FunctionDBWithNames>};
const DaoRegistrar function_version_db_with_names{scoped_dao_projection<FunctionVersionDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::function
