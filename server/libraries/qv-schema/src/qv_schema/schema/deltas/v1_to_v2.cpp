/*
 * Builds the version 1 to 2 delta: one UPDATE that turns the "-" placeholder in the archived
 * users' e-mail column into NULL, then the version stamp, with nothing retired.
 */
#include "qv_schema/schema/deltas/v1_to_v2.h"

#include "qv_schema/schema/archive/v4/users.h"
#include "qv_schema/schema/render.h"

namespace qv_schema::schema::deltas::v1_to_v2 {

namespace b = builder;
using archive::v4::users::Users;

Delta delta() {
  b::UpdateStatement no_email(Users::Table);
  no_email.set(Users::Email, b::null_value()).and_where(b::col(Users::Email).eq(b::val("-")));
  return {{render::render_query(std::move(no_email)), render::update_db_version(2)}, {}};
}

}  // namespace qv_schema::schema::deltas::v1_to_v2
