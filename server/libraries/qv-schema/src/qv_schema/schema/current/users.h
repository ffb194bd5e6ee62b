#pragma once

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::current::users {

inline constexpr const char* kAdminUserId = "00000000000000000000000004";

// The administrator's initial password hash is a setting; this is its default
// (argon2id, m=19456, t=2, p=1): the hash of a random password that was thrown
// away, so the seeded administrator cannot log in until an operator sets a hash.
inline constexpr const char* kDefaultAdminPasswordHash =
    "$argon2id$v=19$m=19456,t=2,p=1$MW9pZkYwbkROZXBKaTFLVg$pUIhuB1ILyd9Eun9u+m7DMSxG/I1Lp4aMCdVmISMW8c";

// The transaction-local setting the administrator's seed reads the hash from:
// whoever runs the install script places it first, so the hash is in no SQL
// text and no statement log.
inline constexpr const char* kAdminPasswordHashSetting = "qv.admin_password_hash";

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<sql::view::ViewDef> create_views() const override;
  std::vector<builder::InsertStatement> seeds() const override;
};

}  // namespace qv_schema::schema::current::users
