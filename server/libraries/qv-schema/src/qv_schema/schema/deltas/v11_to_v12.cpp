/*
 * Builds the step into version 12. It creates the service_tokens table, adds a nullable
 * ParentTableId to tables, deletes the sessions row whose access token is kFixedSessionToken, and
 * then records version 12. The table is described with the ServiceTokens identifiers of this
 * step's own header, so it stays as it was at version 12.
 */
#include "qv_schema/schema/deltas/v11_to_v12.h"

#include "qv_schema/schema/current/sessions.h"
#include "qv_schema/schema/current/tables.h"
#include "qv_schema/schema/current/users.h"
#include "qv_schema/schema/render.h"
#include "qv_schema/schema/sql/columns.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::deltas::v11_to_v12 {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using St = ServiceTokens;

namespace {

// The session every earlier release started with the same token.
constexpr const char* kFixedSessionToken = "r7391582604715938264071853";

}  // namespace

Delta delta() {
  // Slot has a check that allows only 1 or 2. Digest is unique, so no two tokens can share one.
  // UserId references users.
  auto tokens =
      create_table(St::Table,
                   {
                       {St::Id, IdText, NotNull, {}, PrimaryKey},
                       {St::UserId, IdText, NotNull},
                       {St::Slot, Integer, NotNull, {}, Key::None, b::col(St::Slot).is_in({b::val(1), b::val(2)})},
                       {St::Digest, Text, NotNull, {}, Unique},
                       {St::Hint, Text, NotNull},
                       {St::Comment, Text, Null},
                       {St::CreatedOn, Timestamptz, NotNull},
                       {St::ExpiresOn, Timestamptz, NotNull},
                       {St::LastUsedOn, Timestamptz, Null},
                       {St::Scope, Text, NotNull},
                       {St::System, Boolean, NotNull},
                   },
                   {
                       {St::UserId, current::users::Users::Table},
                   });
  using current::tables::Tables;
  b::TableAlterStatement parent(Tables::Table);
  // ParentTableId is made nullable explicitly, so existing tables need no value for it.
  parent.add_column(std::move(sql::id_column(Tables::ParentTableId).null()));
  using current::sessions::Sessions;
  b::DeleteStatement fixed_session(Sessions::Table);
  // The delete matches on AccessTokenId alone. When no such session exists, it removes nothing and
  // the step still goes on.
  fixed_session.and_where(b::col(Sessions::AccessTokenId).eq(b::val(kFixedSessionToken)));
  return {{render::render_schema(std::move(tokens)), render::render_schema(std::move(parent)),
           render::render_query(std::move(fixed_session)), render::update_db_version(12)},
          {}};
}

}  // namespace qv_schema::schema::deltas::v11_to_v12
