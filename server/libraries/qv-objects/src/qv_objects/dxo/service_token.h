#pragma once
#include "qn_objects/dao_registry/projection.h"

// Service tokens of users, and their view with the user's name.
namespace qv_objects::dxo::service_token {

QV_IDENTIFIERS(ServiceTokenInsertDBIden, "service_tokens", Id, UserId, Slot, Digest, Hint, Comment, CreatedOn,
               ExpiresOn, LastUsedOn, Scope, System)
QV_EXTENDED_IDENTIFIERS(ServiceTokenDBIden, ServiceTokenInsertDBIden, "service_tokens")
QV_EXTENDED_IDENTIFIERS(ServiceTokenDBWithNamesIden, ServiceTokenDBIden, "service_tokens__with_names", UserName,
                        UserEnabled)

QV_DATA_OBJECT(ServiceTokenDB)
QV_DATA_OBJECT(ServiceTokenDBWithNames)

}  // namespace qv_objects::dxo::service_token
