/*
 * Builds the version 8 to 9 schema step as SQL scripts in `up`, plus index drops in `retired`. The
 * steps run in a fixed order: the composite foreign keys go, groups gain a kind, and system group
 * rows outside the keeper project get new ids, first in the referencing tables and then in groups.
 * Then the primary keys are rebuilt on id alone and plain foreign keys come back. kSystemGroups
 * feeds the id list, the CASE for new ids and the CASE for kinds, so all three stay in step.
 */
#include "qv_schema/schema/deltas/v8_to_v9.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/connections.h"
#include "qv_schema/schema/archive/v4/groups.h"
#include "qv_schema/schema/archive/v4/logical_function_runs.h"
#include "qv_schema/schema/archive/v4/logical_table_data_versions.h"
#include "qv_schema/schema/archive/v4/transactions.h"
#include "qv_schema/schema/render.h"

namespace qv_schema::schema::deltas::v8_to_v9 {

namespace b = builder;

namespace {

using namespace archive::v4;
using collections::Collections;
using connections::Connections;
using groups::Groups;

// One system group: the id every project shared, the character that ends its renumbered copies,
// and the value written to groups.kind.
struct SystemGroup {
  const char* id;
  const char* suffix;  // replaces the id's last character in other projects
  const char* kind;
};
constexpr SystemGroup kSystemGroups[] = {
    {"00000000000000000000000208", "4", "default"},
    {"0000000000000000000000020c", "8", "sources"},
    {"0000000000000000000000020g", "c", "destinations"},
};

std::vector<b::Expr> system_group_ids() {
  std::vector<b::Expr> out;
  for (const auto& g : kSystemGroups) out.push_back(b::val(g.id));
  return out;
}

// The id of a system group's copy in a project other than the keeper.
b::Expr own_id(const b::Iden& column) {
  // The CASE has no ELSE, so an id outside kSystemGroups yields NULL; move_system_groups only
  // applies it to rows already filtered to system ids. Example: a row holding the second system id
  // in a non-keeper project gets the first 25 characters of its project_id followed by "8".
  b::CaseBuilder suffix;
  for (const auto& g : kSystemGroups) suffix.when(b::col(column).eq(b::val(g.id)), b::val(g.suffix));
  return b::func("left", {b::col("project_id"), b::val(25)}).concat(suffix.end());
}

b::UpdateStatement move_system_groups(const b::Iden& table, const b::Iden& column) {
  b::UpdateStatement update(table);
  // Keeper rows are left out, so they keep the shared ids; if no group holds a system id, the
  // subquery is NULL and the comparison matches no rows.
  update.set(column, own_id(column))
      .and_where(b::col(column).is_in(system_group_ids()))
      .and_where(b::col("project_id").ne(keeper_project()));
  return update;
}

template <IdentifierEnum E>
std::string drop_constraint(E table, const char* name) {
  return render::render_schema(std::move(b::TableAlterStatement(table).drop_constraint(name)));
}

template <IdentifierEnum E>
std::string add_reference(E table, const b::Iden& column, const b::Iden& referenced) {
  return render::render_schema(std::move(b::TableAlterStatement(table).add_foreign_key(
      {std::nullopt, {column}, referenced, {"id"}, b::ForeignKeyAction::Restrict, b::ForeignKeyAction::Restrict})));
}

}  // namespace

b::Expr keeper_project() {
  b::SelectStatement keeper;
  // MIN picks one project, the same one on every call, among all projects that hold a system group
  // id.
  keeper.column(b::min(b::col(Groups::ProjectId)))
      .from(b::table(Groups::Table))
      .and_where(b::col(Groups::Id).is_in(system_group_ids()));
  return b::subquery(std::move(keeper));
}

Delta delta() {
  using L = logical_function_runs::LogicalFunctionRuns;
  using Lt = logical_table_data_versions::LogicalTableDataVersions;
  using Tx = transactions::Transactions;
  Delta d;
  auto& up = d.up;
  // The foreign keys over project and group or connection pairs must go before ids change and
  // before the old primary keys they depend on are dropped.
  up.push_back(drop_constraint(Collections::Table, "collections_project_id_group_id_fkey"));
  up.push_back(drop_constraint(L::Table, "logical_function_runs_project_id_group_id_fkey"));
  up.push_back(drop_constraint(Lt::Table, "logical_table_data_versions_project_id_group_id_fkey"));
  up.push_back(drop_constraint(Tx::Table, "transactions_project_id_group_id_fkey"));
  up.push_back(drop_constraint(Collections::Table, "collections_project_id_connection_id_fkey"));

  // The column is added nullable so existing rows are accepted, filled next, and only then made
  // NOT NULL.
  up.push_back(render::render_schema(
      std::move(b::TableAlterStatement(Groups::Table).add_column(std::move(b::ColumnDef("kind").text().null())))));
  b::CaseBuilder kind;
  // Kinds are set before any id is rewritten, while every project's copy still carries the shared
  // id, so each copy gets its system kind; after the move, copies would fall to 'custom'.
  for (const auto& g : kSystemGroups) kind.when(b::col(Groups::Id).eq(b::val(g.id)), b::val(g.kind));
  b::UpdateStatement kinds(Groups::Table);
  kinds.set("kind", kind.else_(b::val("custom")));
  up.push_back(render::render_query(std::move(kinds)));
  up.push_back(render::render_schema(
      std::move(b::TableAlterStatement(Groups::Table).column_type("kind", "text").set_not_null("kind"))));

  std::vector<b::Iden> referencing = {Collections::Table, L::Table, Lt::Table, Tx::Table};
  // Referencing rows and group rows are rewritten with the same expression over their own
  // project_id, so each reference still names its group's new id.
  for (const auto& table : referencing) up.push_back(render::render_query(move_system_groups(table, "group_id")));
  up.push_back(render::render_query(move_system_groups(Groups::Table, Groups::Id)));

  // The primary key on id alone can only be added after the move, because before it each system id
  // appears once per project.
  up.push_back(drop_constraint(Groups::Table, "groups_pkey"));
  up.push_back("ALTER TABLE \"groups\" ADD PRIMARY KEY (\"id\")");
  up.push_back(drop_constraint(Connections::Table, "connections_pkey"));
  up.push_back("ALTER TABLE \"connections\" ADD PRIMARY KEY (\"id\")");
  // The new foreign keys need the new primary keys as their unique target, so they follow them;
  // both actions are RESTRICT, blocking deletes and id updates of referenced rows.
  up.push_back(add_reference(Collections::Table, Collections::GroupId, Groups::Table));
  up.push_back(add_reference(L::Table, L::GroupId, Groups::Table));
  up.push_back(add_reference(Lt::Table, Lt::GroupId, Groups::Table));
  up.push_back(add_reference(Tx::Table, Tx::GroupId, Groups::Table));
  up.push_back(add_reference(Collections::Table, Collections::ConnectionId, Connections::Table));
  up.push_back(render::update_db_version(9));

  for (auto index :
       {"collections___project_id__group_id___idx", "groups___id___idx",
        "logical_function_runs___project_id__group_id___idx",
        "logical_table_data_versions___project_id__group_id___idx", "transactions___project_id__group_id___idx"}) {
    // The old composite indexes go in the retired scripts, and IF EXISTS keeps a missing index
    // from failing the drop.
    d.retired.push_back(render::render_schema(b::IndexDropStatement(index).if_exists()));
  }
  return d;
}

}  // namespace qv_schema::schema::deltas::v8_to_v9
