/*
 * Defines the archived version-4 sessions table, keyed by access-token id, together with three
 * lookup indexes and views taken from the current sessions schema.
 */
#include "qv_schema/schema/archive/v4/sessions.h"

#include "qv_schema/schema/current/sessions.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::sessions {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // AccessTokenId is the primary key and RefreshTokenId is unique, so neither token id can appear
  // in two rows. Every column is NOT NULL, and no foreign keys are passed, so UserId is not
  // constrained against users.
  return {create_table(Sessions::Table, {
                                            {Sessions::AccessTokenId, Text, NotNull, {}, PrimaryKey},
                                            {Sessions::RefreshTokenId, Text, NotNull, {}, Unique},
                                            {Sessions::UserId, Text, NotNull},
                                            {Sessions::CreatedOn, Timestamptz, NotNull},
                                            {Sessions::ExpiresOn, Timestamptz, NotNull},
                                            {Sessions::StatusChangeOn, Timestamptz, NotNull},
                                            {Sessions::Status, Text, NotNull},
                                        })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // None of these indexes is unique; the token ids get their uniqueness only from the column keys
  // above.
  return create_indexes(Sessions::Table, {
                                             {"sessions___expires_on___idx", {Sessions::ExpiresOn}},
                                             {"sessions___user_id___idx", {Sessions::UserId}},
                                             {"sessions___status___idx", {Sessions::Status}},
                                         });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const { return current::sessions::Defs().create_views(); }

}  // namespace qv_schema::schema::archive::v4::sessions
