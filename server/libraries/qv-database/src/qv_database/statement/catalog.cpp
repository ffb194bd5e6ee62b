/*
 * Builds expressions that read the server's own state: the two user names as bare SQL keywords,
 * and settings through pg_catalog.current_setting.
 */
#include "qv_database/statement/catalog.h"

namespace qv_database::statement {

// A bare keyword: current_user is written without parentheses in SQL.
qv_schema::builder::Expr current_user() { return qv_schema::builder::custom("current_user"); }

qv_schema::builder::Expr session_user() { return qv_schema::builder::custom("session_user"); }

qv_schema::builder::Expr current_setting(std::string name) {
  return qv_schema::builder::func("pg_catalog.current_setting", {qv_schema::builder::val(std::move(name))});
}

}  // namespace qv_database::statement
