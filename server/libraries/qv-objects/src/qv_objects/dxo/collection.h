/*
 * Declares identifier sets for collections_active, collections_resolved, collections__with_names
 * and collections, and the four data objects. Two sets are built from ActiveCollectionDBIden with
 * extra names: Deleted for the resolved view, and Project, CreatedBy, ModifiedBy and Group for the
 * view with names. CollectionDBIden is built from the insert set plus ProjectId.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Collections: the active and resolved views, the view with names, and the stored table.
namespace qv_objects::dxo::collection {

QV_IDENTIFIERS(ActiveCollectionDBIden, "collections_active", Id, ProjectId, Name, Description, CreatedOn, CreatedById,
               ModifiedOn, ModifiedById, GroupId, BasePath, EffectiveBasePath, CollectionType, ConnectionId)
QV_EXTENDED_IDENTIFIERS(ResolvedCollectionDBIden, ActiveCollectionDBIden, "collections_resolved", Deleted)
QV_EXTENDED_IDENTIFIERS(ActiveCollectionDBWithNamesIden, ActiveCollectionDBIden, "collections__with_names", Project,
                        CreatedBy, ModifiedBy, Group)
QV_IDENTIFIERS(CollectionInsertDBIden, "collections", Id, Name, Description, CreatedOn, CreatedById, ModifiedOn,
               ModifiedById, NameWhenDeleted, GroupId, BasePath, CollectionType, ConnectionId)
QV_EXTENDED_IDENTIFIERS(CollectionDBIden, CollectionInsertDBIden, "collections", ProjectId)

QV_DATA_OBJECT(ActiveCollectionDB)
QV_DATA_OBJECT(ResolvedCollectionDB)
QV_DATA_OBJECT(ActiveCollectionDBWithNames)
QV_DATA_OBJECT(CollectionDB)

}  // namespace qv_objects::dxo::collection
