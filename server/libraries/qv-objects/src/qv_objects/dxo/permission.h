/*
 * Declares the permission data objects for permissions and permissions__with_names.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Permissions granted to roles, and their view with names.
namespace qv_objects::dxo::permission {

// PermissionDBIden extends with nothing, so both stored sets hold the same eight columns; the view
// adds granted_by, role and entity for 11.
QV_IDENTIFIERS(PermissionInsertDBIden, "permissions", Id, RoleId, PermissionType, EntityType, EntityId, GrantedById,
               GrantedOn, Fixed)
QV_EXTENDED_IDENTIFIERS(PermissionDBIden, PermissionInsertDBIden, "permissions")
QV_EXTENDED_IDENTIFIERS(PermissionDBWithNamesIden, PermissionDBIden, "permissions__with_names", GrantedBy, Role, Entity)

QV_DATA_OBJECT(PermissionDB)
QV_DATA_OBJECT(PermissionDBWithNames)

}  // namespace qv_objects::dxo::permission
