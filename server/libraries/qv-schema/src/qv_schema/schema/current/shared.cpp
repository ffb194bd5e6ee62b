/*
 * Implements the helpers shared by the catalogue's entity definitions: seed insert builders that
 * stop the process on a malformed row, column lists, user-name resolution, author joins and
 * per-status run counts. created_by and modified_by refer to the aliases that author_joins adds,
 * so a select that uses either must also call author_joins.
 */
#include "qv_schema/schema/current/shared.h"

#include "qv_common/fatal.h"
#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/render.h"

namespace qv_schema::schema::current {

namespace b = builder;
using users::Users;

namespace {
// Separate aliases let one select join users twice, once for each author column.
constexpr const char* kCreatedByUser = "created_by_user";
constexpr const char* kModifiedByUser = "modified_by_user";
}  // namespace

b::InsertStatement seed_values(const b::Iden& table, std::vector<b::Iden> columns, std::vector<b::Expr> row) {
  b::InsertStatement insert(table);
  insert.columns(std::move(columns));
  // values returns false when the row cannot be set. Since seed rows are fixed definitions, the
  // process stops here instead of returning a broken statement.
  if (!insert.values(std::move(row))) qv_common::fatal::fatal("values on seed InsertStatement");
  return insert;
}

b::InsertStatement seed_select(const b::Iden& table, std::vector<b::Iden> columns, b::SelectStatement select) {
  b::InsertStatement insert(table);
  insert.columns(std::move(columns));
  if (!insert.select_from(std::move(select))) qv_common::fatal::fatal("select_from on seed InsertStatement");
  return insert;
}

std::vector<b::Expr> columns_of(const b::Iden& table, std::initializer_list<b::Iden> columns) {
  std::vector<b::Expr> out;
  for (const auto& c : columns) out.push_back(b::col(table, c));
  return out;
}

b::Expr user_name_or_id(const b::Iden& user, const b::Iden& table, const b::Iden& column) {
  return render::name_or_id(user, Users::Name, table, column);
}

// Every table names its author columns as users does.
void author_joins(b::SelectStatement& select, const b::Iden& table) {
  // Left joins keep rows whose author id matches no user; created_by and modified_by then fall
  // back to the bracketed id.
  select.left_join(b::table_as(Users::Table, kCreatedByUser),
                   b::col(table, Users::CreatedById).eq(b::col(kCreatedByUser, Users::Id)));
  select.left_join(b::table_as(Users::Table, kModifiedByUser),
                   b::col(table, Users::ModifiedById).eq(b::col(kModifiedByUser, Users::Id)));
}

b::Expr created_by(const b::Iden& table) { return user_name_or_id(kCreatedByUser, table, Users::CreatedById); }
b::Expr modified_by(const b::Iden& table) { return user_name_or_id(kModifiedByUser, table, Users::ModifiedById); }

b::Expr run_status_counts(const b::Iden& run_column, const b::Iden& owner) {
  using logical_function_runs::InnerFr;
  using logical_function_runs::LogicalFunctionRuns;
  // This is a correlated subquery, so owner must be a table in the enclosing query with an id
  // column. Example: three runs, two in one status and one in another, group into a row counting 2
  // and a row counting 1. The outer select folds those rows into one JSON object.
  b::SelectStatement counts;
  counts.column(b::col(LogicalFunctionRuns::Table, LogicalFunctionRuns::Status))
      .expr_as(b::count_star(), "count")
      .from(b::table(LogicalFunctionRuns::Table))
      .and_where(b::col(LogicalFunctionRuns::Table, run_column).eq(b::col(owner, "id")))
      .group_by(b::col(LogicalFunctionRuns::Table, LogicalFunctionRuns::Status));
  b::SelectStatement summary;
  summary.column(render::json_object_agg()).from(b::subquery_as(std::move(counts), InnerFr::Table));
  return b::subquery(std::move(summary));
}

}  // namespace qv_schema::schema::current
