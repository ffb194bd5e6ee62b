/*
 * Declares the role data objects for roles and roles__with_names.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Roles, and their view with names.
namespace qv_objects::dxo::role {

// RoleDBIden adds nothing to the ten insert columns; the view adds created_by and modified_by for
// 12.
QV_IDENTIFIERS(RoleInsertDBIden, "roles", Id, Name, Description, CreatedOn, CreatedById, ModifiedOn, ModifiedById, Kind,
               ProjectId, Fixed)
QV_EXTENDED_IDENTIFIERS(RoleDBIden, RoleInsertDBIden, "roles")
QV_EXTENDED_IDENTIFIERS(RoleDBWithNamesIden, RoleDBIden, "roles__with_names", CreatedBy, ModifiedBy)

QV_DATA_OBJECT(RoleDB)
QV_DATA_OBJECT(RoleDBWithNames)

}  // namespace qv_objects::dxo::role
