/*
 * Defines the users table, a view that adds each user's creator and last modifier, and two seed
 * users. seeds turns a fixed list of rows into one insert per user through seed_values. The values
 * are passed positionally against column_members<Users>(), so they must follow the column order
 * declared in create_tables.
 */
#include "qv_schema/schema/current/users.h"

#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::users {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Name is unique and required. Email is unique but nullable, and since PostgreSQL treats nulls
  // as distinct, any number of users may have no email.
  return {create_table(Users::Table, {
                                         {Users::Id, IdText, NotNull, {}, PrimaryKey},
                                         {Users::Name, Text, NotNull, {}, Unique},
                                         {Users::FullName, Text, NotNull},
                                         {Users::Email, Text, Null, {}, Unique},
                                         {Users::CreatedOn, Timestamptz, NotNull},
                                         {Users::CreatedById, IdText, NotNull},
                                         {Users::ModifiedOn, Timestamptz, NotNull},
                                         {Users::ModifiedById, IdText, NotNull},
                                         {Users::PasswordHash, Text, NotNull},
                                         {Users::PasswordSetOn, Timestamptz, NotNull},
                                         {Users::PasswordMustChange, Boolean, NotNull},
                                         {Users::Enabled, Boolean, NotNull},
                                         {Users::System, Boolean, NotNull},
                                     })};
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  b::SelectStatement with_names;
  // The view takes every users column plus created_by and modified_by from shared helpers.
  // author_joins then extends the same statement before it is returned.
  with_names.column(b::asterisk(Users::Table))
      .expr_as(created_by(Users::Table), "created_by")
      .expr_as(modified_by(Users::Table), "modified_by")
      .from(b::table(Users::Table));
  author_joins(with_names, Users::Table);
  return {{with_names, "users__with_names"}};
}

std::vector<b::InsertStatement> Defs::seeds() const {
  struct Row {
    const char* id;
    const char* name;
    const char* full_name;
    b::Expr password_hash;
    bool enabled;
    bool system;
  };
  // The admin hash is not a literal but the SQL call current_setting on kAdminPasswordHashSetting,
  // evaluated when the insert runs. The setting must be present in that session, or
  // current_setting raises an error and the insert fails.
  const Row rows[] = {
      // "!" matches no password: the system user cannot log in.
      {kSystemUserId, "system", "System", b::val("!"), false, true},
      {kAdminUserId, "admin", "Administrator", b::func("current_setting", {b::val(kAdminPasswordHashSetting)}), true,
       false},
  };
  std::vector<b::InsertStatement> out;
  // One CURRENT_TIMESTAMP expression is reused for CreatedOn, ModifiedOn and PasswordSetOn. Within
  // one transaction, PostgreSQL gives all three the same value.
  auto now = b::custom("CURRENT_TIMESTAMP");
  for (const auto& r : rows) {
    // The values are positional. Email is null, both author columns name the system user, and
    // PasswordMustChange is false for both rows. For example, the admin row gets enabled true and
    // system false.
    out.push_back(seed_values(
        Users::Table, column_members<Users>(),
        {b::val(r.id), b::val(r.name), b::val(r.full_name), b::null_value(), now, b::val(kSystemUserId), now,
         b::val(kSystemUserId), r.password_hash, now, b::val(false), b::val(r.enabled), b::val(r.system)}));
  }
  return out;
}

}  // namespace qv_schema::schema::current::users
