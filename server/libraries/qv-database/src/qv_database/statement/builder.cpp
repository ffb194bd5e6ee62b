/*
 * Renders select and insert statements into SQL text with numbered placeholders and their bound
 * values, by delegating to to_sql_with_values.
 */
#include "qv_database/statement/builder.h"

namespace qv_database::statement {

Built build_statement(const qv_schema::builder::SelectStatement& statement) {
  return qv_schema::builder::to_sql_with_values(statement);
}

Built build_statement(const qv_schema::builder::InsertStatement& statement) {
  return qv_schema::builder::to_sql_with_values(statement);
}

}  // namespace qv_database::statement
