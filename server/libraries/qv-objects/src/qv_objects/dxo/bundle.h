/*
 * Declares the bundles identifier sets through macros, with BundleDBIden built from
 * BundleInsertDBIden plus ProjectId, and the BundleDB data object.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Code bundles.
namespace qv_objects::dxo::bundle {

QV_IDENTIFIERS(BundleInsertDBIden, "bundles", Id, CollectionId, Hash, BasePath, Status, CreatedOn, CreatedById)
QV_EXTENDED_IDENTIFIERS(BundleDBIden, BundleInsertDBIden, "bundles", ProjectId)

QV_DATA_OBJECT(BundleDB)

}  // namespace qv_objects::dxo::bundle
