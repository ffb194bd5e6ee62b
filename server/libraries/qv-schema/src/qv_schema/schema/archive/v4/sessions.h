/*
 * Declares identifiers for the archived sessions table and a Defs entity with table, index and
 * view overrides but no database-trigger override.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::sessions {

QV_IDENTIFIERS(Sessions, "sessions", AccessTokenId, RefreshTokenId, UserId, CreatedOn, ExpiresOn, StatusChangeOn,
               Status)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
};

}  // namespace qv_schema::schema::archive::v4::sessions
