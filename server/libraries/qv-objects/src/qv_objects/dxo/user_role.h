#pragma once
#include "qn_objects/dao_registry/projection.h"

// Role memberships of users, and their view with names.
namespace qv_objects::dxo::user_role {

QV_IDENTIFIERS(UserRoleInsertDBIden, "users_roles", Id, UserId, RoleId, AddedOn, AddedById, Fixed)
QV_EXTENDED_IDENTIFIERS(UserRoleDBIden, UserRoleInsertDBIden, "users_roles")
QV_EXTENDED_IDENTIFIERS(UserRoleDBWithNamesIden, UserRoleDBIden, "users_roles__with_names", User, Role, AddedBy)

QV_DATA_OBJECT(UserRoleDB)
QV_DATA_OBJECT(UserRoleDBWithNames)

}  // namespace qv_objects::dxo::user_role
