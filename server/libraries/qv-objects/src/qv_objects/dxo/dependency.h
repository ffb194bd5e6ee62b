/*
 * Declares the dependency data objects: stored dependencies, and a __with_names view whose columns
 * extend theirs.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Dependencies between functions and tables, and their view with names.
namespace qv_objects::dxo::dependency {

// Each extended set keeps its base's columns first. The stored set reads 11 plus 3, or 14 columns,
// and the view reads those 14 plus collection and table_collection, or 16.
QV_IDENTIFIERS(DependencyInsertDBIden, "dependencies", Id, CollectionId, DependencyId, FunctionId, TableCollectionId,
               TableFunctionId, TableId, TableVersions, DepPos, DefinedById, System)
QV_EXTENDED_IDENTIFIERS(DependencyDBIden, DependencyInsertDBIden, "dependencies", ProjectId, ValidFrom, ValidTo)
QV_EXTENDED_IDENTIFIERS(DependencyDBWithNamesIden, DependencyDBIden, "dependencies__with_names", Collection,
                        TableCollection)

QV_DATA_OBJECT(DependencyDB)
QV_DATA_OBJECT(DependencyDBWithNames)

}  // namespace qv_objects::dxo::dependency
