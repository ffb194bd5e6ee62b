/*
 * Declares the group data objects for groups and groups__with_names.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Groups, and their view with names.
namespace qv_objects::dxo::group {

// GroupDBIden appends project_id to the nine insert columns for 10, and the view adds created_by
// and modified_by for 12.
QV_IDENTIFIERS(GroupInsertDBIden, "groups", Id, Name, Description, CreatedOn, CreatedById, ModifiedOn, ModifiedById,
               System, Kind)
QV_EXTENDED_IDENTIFIERS(GroupDBIden, GroupInsertDBIden, "groups", ProjectId)
QV_EXTENDED_IDENTIFIERS(GroupDBWithNamesIden, GroupDBIden, "groups__with_names", CreatedBy, ModifiedBy)

QV_DATA_OBJECT(GroupDBWithNames)
QV_DATA_OBJECT(GroupDB)

}  // namespace qv_objects::dxo::group
