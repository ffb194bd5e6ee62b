#pragma once
#include <string>

#include "qv_schema/builder/expr.h"

// Expressions over the server's own state.
namespace qv_database::statement {

// current_user
qv_schema::builder::Expr current_user();
// session_user: the user who logged in, whose memberships SET ROLE follows
qv_schema::builder::Expr session_user();
// current_setting($n), the setting's name bound as a value.
qv_schema::builder::Expr current_setting(std::string name);

}  // namespace qv_database::statement
