/*
 * Turns built statements into PostgreSQL text through builder::to_sql, with one overload per
 * statement type, and supplies text fragments that migrations and views share. update_db_version
 * writes the version into the row named db_version of the system table.
 */
#include "qv_schema/schema/render.h"

#include <fmt/format.h>

#include "qv_schema/builder/postgres.h"

namespace qv_schema::schema::render {

std::string render_schema(builder::TableCreateStatement statement) { return builder::to_sql(statement); }
std::string render_schema(builder::TableAlterStatement statement) { return builder::to_sql(statement); }
std::string render_schema(builder::IndexCreateStatement statement) { return builder::to_sql(statement); }
std::string render_schema(builder::IndexDropStatement statement) { return builder::to_sql(statement); }

std::string render_query(builder::InsertStatement statement) { return builder::to_sql(statement); }
std::string render_query(builder::UpdateStatement statement) { return builder::to_sql(statement); }
std::string render_query(builder::DeleteStatement statement) { return builder::to_sql(statement); }
std::string render_query(builder::SelectStatement statement) { return builder::to_sql(statement); }

std::string update_db_version(std::uint64_t version) {
  // The version is written as a quoted string literal: 9 becomes '9'.
  return fmt::format("UPDATE plomtrix_system SET value = '{0}' WHERE name = 'db_version'", version);
}

builder::Expr name_or_id(const builder::Iden& qualifier, const builder::Iden& name_column,
                         const builder::Iden& id_qualifier, const builder::Iden& id_column) {
  // Both references are joined as qualifier.column without quoting, and the id is wrapped in
  // square brackets by string concatenation.
  return builder::custom(fmt::format("COALESCE({0}, '[' || {1} || ']')",
                                     fmt::format("{}.{}", qualifier.name, name_column.name),
                                     fmt::format("{}.{}", id_qualifier.name, id_column.name)));
}

builder::Expr json_object_agg() {
  // jsonb_object_agg yields NULL over zero rows, so COALESCE turns that into an empty object; the
  // doubled braces are fmt escapes for the literal '{}'.
  return builder::custom(
      fmt::format("COALESCE(jsonb_object_agg({0}, {1}), '{{}}'::jsonb)", "inner_fr.status", "inner_fr.count"));
}

}  // namespace qv_schema::schema::render
