/*
 * Defines sessions keyed by access token id, with a unique refresh token id and a status with its
 * change time. Adds indexes on expiry and user, and a view that adds the user's name.
 */
#include "qv_schema/schema/current/sessions.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::sessions {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // user_id has no foreign key, so a session can refer to a user row that does not exist.
  return {create_table(Sessions::Table, {
                                            {Sessions::AccessTokenId, IdText, NotNull, {}, PrimaryKey},
                                            {Sessions::RefreshTokenId, IdText, NotNull, {}, Unique},
                                            {Sessions::UserId, IdText, NotNull},  // no foreign key
                                            {Sessions::CreatedOn, Timestamptz, NotNull},
                                            {Sessions::ExpiresOn, Timestamptz, NotNull},
                                            {Sessions::StatusChangeOn, Timestamptz, NotNull},
                                            {Sessions::Status, Text, NotNull},
                                        })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  return create_indexes(Sessions::Table, {
                                             {"sessions___expires_on___idx", {Sessions::ExpiresOn}},
                                             {"sessions___user_id___idx", {Sessions::UserId}},
                                         });
}

// Because the join is inner and user_id is unchecked, sessions whose user row is missing are left
// out of this view rather than shown with a NULL name.
std::vector<sql::view::ViewDef> Defs::create_views() const {
  b::SelectStatement with_names;
  with_names.column(b::asterisk(Sessions::Table))
      .expr_as(b::col(Users::Table, Users::Name), "user_name")
      .from(b::table(Sessions::Table))
      .inner_join(b::table(Users::Table),
                  b::col(Sessions::Table, Sessions::UserId).eq(b::col(Users::Table, Users::Id)));
  return {{with_names, "sessions__with_names"}};
}

}  // namespace qv_schema::schema::current::sessions
