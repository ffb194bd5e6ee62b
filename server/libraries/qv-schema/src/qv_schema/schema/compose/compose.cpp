/*
 * Turns an ordered entity list into rendered SQL. Each function walks the entities in order and
 * concatenates what each one contributes. Builder statements are rendered to text, and derived
 * create/drop pairs are passed through. The row-level security function instead works from a list
 * of table names.
 */
#include "qv_schema/schema/compose/compose.h"

#include <fmt/format.h>

#include "qv_common/fatal.h"
#include "qv_schema/schema/render.h"

namespace qv_schema::schema::compose {
namespace {

// The session setting that holds the connection's project id; both the column default and the
// isolation policy read it.
constexpr const char* kProjectSetting = "app.project_id";

}  // namespace

std::vector<std::string> tables(const Entities& entities) {
  std::vector<std::string> out;
  for (const auto& entity : entities) {
    for (auto& statement : entity->create_tables()) out.push_back(render::render_schema(std::move(statement)));
  }
  return out;
}

std::vector<Derived> triggers(const Entities& entities) {
  std::vector<Derived> out;
  for (const auto& entity : entities) {
    for (auto& trigger : entity->create_db_triggers()) out.push_back(std::move(trigger));
  }
  return out;
}

std::vector<Derived> views(const Entities& entities) {
  std::vector<Derived> out;
  for (const auto& entity : entities) {
    for (const auto& view : entity->create_views()) out.push_back(view.derived());
  }
  return out;
}

std::vector<Derived> indexes(const Entities& entities) {
  std::vector<Derived> out;
  for (const auto& entity : entities) {
    for (auto& index : entity->create_indices()) {
      if (!index.index_name()) qv_common::fatal::fatal("every index is named");
      // Copied before the move below, since render_schema takes the statement and the name is
      // still needed for the drop text.
      std::string name = *index.index_name();
      // For example, an index named workers___collection_id___idx is dropped with DROP INDEX IF
      // EXISTS "workers___collection_id___idx".
      out.push_back(
          Derived{{render::render_schema(std::move(index))}, {fmt::format("DROP INDEX IF EXISTS \"{0}\"", name)}});
    }
  }
  for (const auto& entity : entities) {
    for (const auto& index : entity->create_partial_indices()) out.push_back(index.derived());
  }
  return out;
}

std::vector<Derived> statistics(const Entities& entities) {
  std::vector<Derived> out;
  for (const auto& entity : entities) {
    for (const auto& stats : entity->create_statistics()) out.push_back(stats.derived());
  }
  return out;
}

std::vector<std::string> seeds(const Entities& entities) {
  std::vector<std::string> out;
  for (const auto& entity : entities) {
    for (auto& statement : entity->seeds()) out.push_back(render::render_query(std::move(statement)));
  }
  return out;
}

std::string project_isolation_policy(const builder::Iden& table) {
  // The second argument to current_setting makes an unset setting yield NULL instead of an error;
  // the comparison is then never true, so no row is visible or writable.
  std::string isolation = fmt::format("project_id = current_setting('{0}', true)", kProjectSetting);
  return fmt::format("CREATE POLICY project_isolation ON {0} USING ({1}) WITH CHECK ({1})", table.name, isolation);
}

std::string across_projects_policy(const builder::Iden& table) {
  return fmt::format("CREATE POLICY across_projects ON {0} TO {1} USING (true) WITH CHECK (true)", table.name,
                     kAcrossProjectsRole);
}

std::vector<std::string> rls(const std::vector<builder::Iden>& project_tables) {
  std::vector<std::string> out;
  for (const auto& table : project_tables) {
    const auto& t = table.name;
    // NULLIF turns an empty setting into NULL, so an insert made without a project gets NULL
    // rather than an empty string.
    out.push_back(
        fmt::format("ALTER TABLE {0} ALTER COLUMN project_id SET DEFAULT NULLIF(current_setting('{1}', true), '')", t,
                    kProjectSetting));
    out.push_back(fmt::format("ALTER TABLE {0} ENABLE ROW LEVEL SECURITY", t));
    // FORCE applies the policies to the table owner too.
    out.push_back(fmt::format("ALTER TABLE {0} FORCE ROW LEVEL SECURITY", t));
    out.push_back(project_isolation_policy(table));
    // Both policies are permissive and PostgreSQL combines them with OR, so members of the
    // across-projects role pass whatever the setting holds.
    out.push_back(across_projects_policy(table));
  }
  return out;
}

}  // namespace qv_schema::schema::compose
