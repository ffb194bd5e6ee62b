/*
 * Defines the archived version-4 users table and returns views and seed rows from the current
 * users schema. This entity has no index override, so uniqueness comes only from the column keys.
 */
#include "qv_schema/schema/archive/v4/users.h"

#include "qv_schema/schema/current/users.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::users {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Name is required and unique. Email is unique but nullable; under standard SQL UNIQUE rules
  // several users may have a NULL email, while non-null emails must all differ. Every other column
  // is NOT NULL with no default, so seeds and inserts must supply all of them.
  return {create_table(Users::Table, {
                                         {Users::Id, Text, NotNull, {}, PrimaryKey},
                                         {Users::Name, Text, NotNull, {}, Unique},
                                         {Users::FullName, Text, NotNull},
                                         {Users::Email, Text, Null, {}, Unique},
                                         {Users::CreatedOn, Timestamptz, NotNull},
                                         {Users::CreatedById, Text, NotNull},
                                         {Users::ModifiedOn, Timestamptz, NotNull},
                                         {Users::ModifiedById, Text, NotNull},
                                         {Users::PasswordHash, Text, NotNull},
                                         {Users::PasswordSetOn, Timestamptz, NotNull},
                                         {Users::PasswordMustChange, Boolean, NotNull},
                                         {Users::Enabled, Boolean, NotNull},
                                         {Users::System, Boolean, NotNull},
                                     })};
}

// Views and seeds were those of today's catalogue.
std::vector<schema::sql::view::ViewDef> Defs::create_views() const { return current::users::Defs().create_views(); }
std::vector<b::InsertStatement> Defs::seeds() const { return current::users::Defs().seeds(); }

}  // namespace qv_schema::schema::archive::v4::users
