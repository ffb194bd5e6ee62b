#pragma once
#include "qv_schema/builder/postgres.h"
#include "qv_schema/builder/query.h"

namespace qv_database::statement {

// A statement ready to run: PostgreSQL text with $1, $2, ... and the values to
// bind to them, in order of appearance.
using Built = qv_schema::builder::Rendered;

Built build_statement(const qv_schema::builder::SelectStatement& statement);
Built build_statement(const qv_schema::builder::InsertStatement& statement);

}  // namespace qv_database::statement
