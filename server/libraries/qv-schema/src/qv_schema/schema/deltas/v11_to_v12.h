#pragma once
#include "qv_schema/identifier.h"
#include "qv_schema/schema/source.h"

// Service tokens; tables may name a parent table; the fixed session of the
// earlier releases ends.
namespace qv_schema::schema::deltas::v11_to_v12 {

QV_IDENTIFIERS(ServiceTokens, "service_tokens", Id, UserId, Slot, Digest, Hint, Comment, CreatedOn, ExpiresOn,
               LastUsedOn, Scope, System)

Delta delta();

}  // namespace qv_schema::schema::deltas::v11_to_v12
