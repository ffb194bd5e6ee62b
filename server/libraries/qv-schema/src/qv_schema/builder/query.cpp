/*
 * Builds the query statements by recording each clause into private fields that the friend
 * PostgresRenderer reads later. Every setter returns the statement so calls can be chained.
 * Conditions added one at a time are folded together with AND. Subqueries are held through shared
 * pointers to const, so copies of an Expr or TableRef share one statement that nothing can change
 * afterwards. An insert takes either literal rows or a single SELECT, never both, and both are
 * checked against the column list that is already set.
 */
#include "qv_schema/builder/query.h"

namespace qv_schema::builder {
namespace {

// The first condition is stored as given, and each later one is ANDed onto the result:
// and_where(a), and_where(b), and_where(c) leaves a.and_(b).and_(c).
void and_into(std::optional<Expr>& target, Expr condition) {
  target = target ? target->and_(std::move(condition)) : std::move(condition);
}

// The select is moved into a shared, immutable object, so copying the expression or table
// reference that holds it does not copy the statement.
std::shared_ptr<const SelectStatement> shared(SelectStatement select) {
  return std::make_shared<const SelectStatement>(std::move(select));
}

// Every node is wrapped in a shared pointer to const, so building larger expressions shares
// subtrees instead of copying them.
Expr expr(ExprNode node) { return Expr(std::make_shared<const ExprNode>(std::move(node))); }

}  // namespace

Expr subquery(SelectStatement select) { return expr({SubqueryNode{shared(std::move(select))}}); }
// The trailing flag tells the two forms apart: false gives IN and true gives NOT IN.
Expr in_subquery(Expr operand, SelectStatement select) {
  return expr({InSelectNode{std::move(operand), shared(std::move(select)), false}});
}
Expr not_in_subquery(Expr operand, SelectStatement select) {
  return expr({InSelectNode{std::move(operand), shared(std::move(select)), true}});
}

TableRef table(Iden name) { return TableRef{std::move(name), std::nullopt}; }
TableRef table_as(Iden name, Iden alias) { return TableRef{std::move(name), std::move(alias)}; }
TableRef subquery_as(SelectStatement select, Iden alias) {
  return TableRef{shared(std::move(select)), std::move(alias)};
}

SelectStatement& SelectStatement::distinct() {
  distinct_ = true;
  return *this;
}

// Adds an output column without an alias; expr_as adds one with an alias. column_count counts both
// kinds.
SelectStatement& SelectStatement::column(Expr expr) {
  items_.push_back(SelectItem{std::move(expr), std::nullopt});
  return *this;
}

SelectStatement& SelectStatement::columns(std::vector<Expr> exprs) {
  for (auto& e : exprs) column(std::move(e));
  return *this;
}

SelectStatement& SelectStatement::expr_as(Expr expr, Iden alias) {
  items_.push_back(SelectItem{std::move(expr), std::move(alias)});
  return *this;
}

// Appends a source instead of replacing one, so two calls give two comma-separated sources. Joins
// go into their own list.
SelectStatement& SelectStatement::from(TableRef source) {
  from_.push_back(std::move(source));
  return *this;
}

SelectStatement& SelectStatement::join(JoinKind kind, TableRef source, Expr on) {
  joins_.push_back(Join{kind, std::move(source), std::move(on)});
  return *this;
}

SelectStatement& SelectStatement::and_where(Expr condition) {
  and_into(where_, std::move(condition));
  return *this;
}

SelectStatement& SelectStatement::group_by(Expr expr) {
  group_by_.push_back(std::move(expr));
  return *this;
}

SelectStatement& SelectStatement::and_having(Expr condition) {
  and_into(having_, std::move(condition));
  return *this;
}

SelectStatement& SelectStatement::order_by(Expr expr, Order order) {
  order_by_.emplace_back(std::move(expr), order);
  return *this;
}

// A later call replaces the earlier value; offset behaves the same way.
SelectStatement& SelectStatement::limit(std::int64_t rows) {
  limit_ = rows;
  return *this;
}

SelectStatement& SelectStatement::offset(std::int64_t rows) {
  offset_ = rows;
  return *this;
}

// The other statement is stored by value. Each call adds one more branch in call order.
SelectStatement& SelectStatement::union_all(SelectStatement other) {
  unions_.push_back(std::move(other));
  return *this;
}

InsertStatement::InsertStatement(Iden table) : table_(std::move(table)) {}

// Common tables are kept in call order, so a later one can refer to an earlier one by name.
InsertStatement& InsertStatement::with(Iden name, SelectStatement select, bool materialized) {
  with_.push_back(
      CommonTable{std::move(name), std::make_shared<const SelectStatement>(std::move(select)), materialized});
  return *this;
}

InsertStatement& InsertStatement::columns(std::vector<Iden> columns) {
  columns_ = std::move(columns);
  return *this;
}

// The check uses the current length of columns_, so columns must be called first. With columns {a,
// b}, a row {x, y} is accepted and {x} is refused. Rows are also refused once a SELECT source has
// been set.
bool InsertStatement::values(std::vector<Expr> row) {
  if (row.size() != columns_.size() || select_) return false;
  rows_.push_back(std::move(row));
  return true;
}

// This is the reverse of the values check. After any row has been added it returns false, and the
// select's column_count must equal the number of columns already set.
bool InsertStatement::select_from(SelectStatement select) {
  if (select.column_count() != columns_.size() || !rows_.empty()) return false;
  select_ = std::move(select);
  return true;
}

// Stores an empty update list, which is the same state on_conflict_update produces when given no
// columns. Either call replaces any earlier conflict clause.
InsertStatement& InsertStatement::on_conflict_do_nothing(std::vector<Iden> targets) {
  on_conflict_ = OnConflict{std::move(targets), {}};
  return *this;
}

InsertStatement& InsertStatement::on_conflict_update(std::vector<Iden> targets, std::vector<Iden> columns) {
  on_conflict_ = OnConflict{std::move(targets), std::move(columns)};
  return *this;
}

InsertStatement& InsertStatement::returning(Expr expr) {
  returning_.push_back(std::move(expr));
  return *this;
}

UpdateStatement::UpdateStatement(Iden table) : table_(std::move(table)) {}

UpdateStatement& UpdateStatement::alias(Iden alias) {
  alias_ = std::move(alias);
  return *this;
}

UpdateStatement& UpdateStatement::set(Iden column, Expr value) {
  sets_.emplace_back(std::move(column), std::move(value));
  return *this;
}

// Unlike SelectStatement::from, this holds a single source, and a later call replaces the earlier
// one.
UpdateStatement& UpdateStatement::from(TableRef source) {
  from_ = std::move(source);
  return *this;
}

UpdateStatement& UpdateStatement::and_where(Expr condition) {
  and_into(where_, std::move(condition));
  return *this;
}

UpdateStatement& UpdateStatement::returning(Expr expr) {
  returning_.push_back(std::move(expr));
  return *this;
}

DeleteStatement::DeleteStatement(Iden table) : table_(std::move(table)) {}

DeleteStatement& DeleteStatement::and_where(Expr condition) {
  and_into(where_, std::move(condition));
  return *this;
}

DeleteStatement& DeleteStatement::returning(Expr expr) {
  returning_.push_back(std::move(expr));
  return *this;
}

}  // namespace qv_schema::builder
