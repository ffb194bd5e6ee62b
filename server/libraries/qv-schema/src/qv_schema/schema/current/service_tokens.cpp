/*
 * Defines service tokens owned by users, stored by digest with a display hint, scope and expiry.
 * Also defines a unique per-user slot index and a view that adds the owning user's name and
 * enabled flag.
 */
#include "qv_schema/schema/current/service_tokens.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::service_tokens {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // The check on slot accepts only 1 or 2, and the unique (user_id, slot) index completes the
  // limit of two tokens per user. Because digest is unique, looking up a digest finds at most one
  // token.
  return {create_table(
      ServiceTokens::Table,
      {
          {ServiceTokens::Id, IdText, NotNull, {}, PrimaryKey},
          {ServiceTokens::UserId, IdText, NotNull},
          {ServiceTokens::Slot, Integer, NotNull, {}, None, b::col(ServiceTokens::Slot).is_in({b::val(1), b::val(2)})},
          {ServiceTokens::Digest, Text, NotNull, {}, Unique},
          {ServiceTokens::Hint, Text, NotNull},
          {ServiceTokens::Comment, Text, Null},
          {ServiceTokens::CreatedOn, Timestamptz, NotNull},
          {ServiceTokens::ExpiresOn, Timestamptz, NotNull},
          {ServiceTokens::LastUsedOn, Timestamptz, Null},
          {ServiceTokens::Scope, Text, NotNull},
          {ServiceTokens::System, Boolean, NotNull},
      },
      {
          {ServiceTokens::UserId, Users::Table},
      })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // A user holds at most two tokens, one per slot.
  return create_indexes(
      ServiceTokens::Table,
      {
          {"service_tokens___user_id__slot___idx", {ServiceTokens::UserId, ServiceTokens::Slot}, kUnique},
      });
}

// The join is inner, so only tokens with a matching user appear; the foreign key on user_id
// requires such a user for each token.
std::vector<sql::view::ViewDef> Defs::create_views() const {
  b::SelectStatement with_names;
  with_names.column(b::asterisk(ServiceTokens::Table))
      .expr_as(b::col(Users::Table, Users::Name), "user_name")
      .expr_as(b::col(Users::Table, Users::Enabled), "user_enabled")
      .from(b::table(ServiceTokens::Table))
      .inner_join(b::table(Users::Table),
                  b::col(ServiceTokens::Table, ServiceTokens::UserId).eq(b::col(Users::Table, Users::Id)));
  return {{with_names, "service_tokens__with_names"}};
}

}  // namespace qv_schema::schema::current::service_tokens
