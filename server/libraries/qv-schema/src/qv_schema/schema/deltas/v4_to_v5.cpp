/*
 * Moves every id column of the version-4 catalogue to text with the C collation. Row-level
 * policies reference project_id, so delta() drops both policies on each project-scoped table,
 * alters the columns, then recreates the policies. id_columns() picks the columns by name alone.
 */
#include "qv_schema/schema/deltas/v4_to_v5.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv_schema/schema/archive/v4.h"
#include "qv_schema/schema/compose/compose.h"
#include "qv_schema/schema/render.h"

namespace qv_schema::schema::deltas::v4_to_v5 {

namespace {

// Matches on name only: "id" and "project_id" match, while "identifier" and "id_hash" do not.
bool is_id(std::string_view column) { return column == "id" || column.ends_with("_id"); }

}  // namespace

// The archived statements name their tables by identifier, so every table
// reference is a plain table name.
std::vector<TableIdColumns> id_columns() {
  std::vector<TableIdColumns> out;
  for (const auto& entity : archive::v4::entities()) {
    for (const auto& statement : entity->create_tables()) {
      TableIdColumns table{statement.table().name, {}};
      for (const auto& column : statement.columns()) {
        if (is_id(column.name().name)) table.columns.push_back(column.name().name);
      }
      // Tables without id columns are skipped, so delta() never emits an ALTER TABLE with no
      // clauses.
      if (!table.columns.empty()) out.push_back(std::move(table));
    }
  }
  return out;
}

Delta delta() {
  Delta d;
  auto tables = archive::v4::project_scoped_tables();
  // Policies name project_id, whose type changes.
  for (const auto& table : tables) {
    d.up.push_back(fmt::format("DROP POLICY project_isolation ON {0}", table.name));
    d.up.push_back(fmt::format("DROP POLICY across_projects ON {0}", table.name));
  }
  for (const auto& table : id_columns()) {
    std::vector<std::string> clauses;
    for (const auto& column : table.columns) {
      clauses.push_back(fmt::format("ALTER COLUMN \"{0}\" TYPE text {1}", column, "COLLATE \"C\""));
    }
    // All of a table's columns change in one ALTER TABLE, so PostgreSQL rewrites the table once
    // rather than once per column.
    d.up.push_back(fmt::format("ALTER TABLE \"{0}\" {1}", table.table, fmt::join(clauses, ", ")));
  }
  for (const auto& table : tables) {
    d.up.push_back(compose::project_isolation_policy(table));
    d.up.push_back(compose::across_projects_policy(table));
  }
  d.up.push_back(render::update_db_version(5));
  return d;
}

}  // namespace qv_schema::schema::deltas::v4_to_v5
