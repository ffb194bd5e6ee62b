/*
 * Builds four namespace-scope registrars at static initialization, one per collection data object,
 * each from its scoped_dao_projection. Being const objects with internal linkage, they act only
 * through their constructors.
 */
#include "qv_objects/dxo/collection.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::collection {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

const DaoRegistrar active_collection_db{scoped_dao_projection<ActiveCollectionDB>};
const DaoRegistrar resolved_collection_db{scoped_dao_projection<ResolvedCollectionDB>};
const DaoRegistrar active_collection_db_with_names{scoped_dao_projection<ActiveCollectionDBWithNames>};
const DaoRegistrar collection_db{scoped_dao_projection<CollectionDB>};

}  // namespace
}  // namespace qv_objects::dxo::collection
