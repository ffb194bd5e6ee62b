#pragma once
#include "qv_schema/builder/expr.h"

// Versioned rows: each version is valid from one instant to the next; the
// current version ends at 'infinity'.
namespace qv_schema::schema::sql::scd2 {

// "valid_to" = 'infinity'::timestamptz: the row is the current version.
builder::Expr open_interval(builder::Iden valid_to);

}  // namespace qv_schema::schema::sql::scd2
