/*
 * Declares the user data objects for users and users__with_names.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Users, and their view with names.
namespace qv_objects::dxo::user {

// UserDBIden adds nothing to the 13 insert columns; the view adds created_by and modified_by for
// 15.
QV_IDENTIFIERS(UserInsertDBIden, "users", Id, Name, FullName, Email, CreatedOn, CreatedById, ModifiedOn, ModifiedById,
               PasswordHash, PasswordSetOn, PasswordMustChange, Enabled, System)
QV_EXTENDED_IDENTIFIERS(UserDBIden, UserInsertDBIden, "users")
QV_EXTENDED_IDENTIFIERS(UserDBWithNamesIden, UserDBIden, "users__with_names", CreatedBy, ModifiedBy)

QV_DATA_OBJECT(UserDB)
QV_DATA_OBJECT(UserDBWithNames)

}  // namespace qv_objects::dxo::user
