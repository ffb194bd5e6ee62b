#pragma once
#include "qn_objects/dao_registry/projection.h"

// Sessions, and their view with the user's name.
namespace qv_objects::dxo::auth {

QV_IDENTIFIERS(SessionInsertDBIden, "sessions", AccessTokenId, RefreshTokenId, UserId, CreatedOn, ExpiresOn,
               StatusChangeOn, Status)
QV_EXTENDED_IDENTIFIERS(SessionDBIden, SessionInsertDBIden, "sessions")
QV_EXTENDED_IDENTIFIERS(SessionDBWithNamesIden, SessionDBIden, "sessions__with_names", UserName)

QV_DATA_OBJECT(SessionDB)
QV_DATA_OBJECT(SessionDBWithNames)

}  // namespace qv_objects::dxo::auth
