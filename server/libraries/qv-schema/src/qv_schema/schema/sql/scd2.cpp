/*
 * Builds the test that a versioned row is current: its end equals 'infinity'.
 */
#include "qv_schema/schema/sql/scd2.h"

namespace qv_schema::schema::sql::scd2 {

builder::Expr open_interval(builder::Iden valid_to) {
  return builder::col(std::move(valid_to)).eq(builder::custom("'infinity'::timestamptz"));
}

}  // namespace qv_schema::schema::sql::scd2
