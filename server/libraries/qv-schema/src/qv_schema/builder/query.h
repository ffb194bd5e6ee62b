#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "qv_schema/builder/expr.h"

// Query statements: SELECT, INSERT, UPDATE, DELETE.
namespace qv_schema::builder {

class PostgresRenderer;

// A table, view or subquery in a FROM or JOIN clause, with an optional alias.
struct TableRef {
  std::variant<Iden, std::shared_ptr<const SelectStatement>> source;
  std::optional<Iden> alias;
};
TableRef table(Iden name);
TableRef table_as(Iden name, Iden alias);
TableRef subquery_as(SelectStatement select, Iden alias);

enum class JoinKind { Inner, Left, Right, Full };
enum class Order { Asc, Desc };

struct SelectItem {
  Expr expr;
  std::optional<Iden> alias;
};

class SelectStatement {
 public:
  SelectStatement& distinct();
  SelectStatement& column(Expr expr);
  SelectStatement& columns(std::vector<Expr> exprs);
  SelectStatement& expr_as(Expr expr, Iden alias);
  // Each call adds a source to the FROM list (FROM a, b).
  SelectStatement& from(TableRef source);
  SelectStatement& join(JoinKind kind, TableRef source, Expr on);
  SelectStatement& inner_join(TableRef source, Expr on) {
    return join(JoinKind::Inner, std::move(source), std::move(on));
  }
  SelectStatement& left_join(TableRef source, Expr on) {
    return join(JoinKind::Left, std::move(source), std::move(on));
  }
  // Conditions given one by one are joined by AND.
  SelectStatement& and_where(Expr condition);
  SelectStatement& group_by(Expr expr);
  SelectStatement& and_having(Expr condition);
  SelectStatement& order_by(Expr expr, Order order = Order::Asc);
  SelectStatement& limit(std::int64_t rows);
  SelectStatement& offset(std::int64_t rows);
  SelectStatement& union_all(SelectStatement other);

  std::size_t column_count() const { return items_.size(); }

 private:
  friend class PostgresRenderer;
  bool distinct_ = false;
  std::vector<SelectItem> items_;
  std::vector<TableRef> from_;
  struct Join {
    JoinKind kind;
    TableRef source;
    Expr on;
  };
  std::vector<Join> joins_;
  std::optional<Expr> where_;
  std::vector<Expr> group_by_;
  std::optional<Expr> having_;
  std::vector<std::pair<Expr, Order>> order_by_;
  std::optional<std::int64_t> limit_;
  std::optional<std::int64_t> offset_;
  std::vector<SelectStatement> unions_;
};

class InsertStatement {
 public:
  explicit InsertStatement(Iden table);
  // WITH name AS [MATERIALIZED] (select) before the INSERT; each call adds one,
  // later ones may read the earlier ones.
  InsertStatement& with(Iden name, SelectStatement select, bool materialized = false);
  InsertStatement& columns(std::vector<Iden> columns);
  // One row of values; refused (false) when its length differs from the columns.
  [[nodiscard]] bool values(std::vector<Expr> row);
  // INSERT ... SELECT; refused (false) when the select's column count differs.
  [[nodiscard]] bool select_from(SelectStatement select);
  // ON CONFLICT (targets) DO NOTHING.
  InsertStatement& on_conflict_do_nothing(std::vector<Iden> targets);
  // ON CONFLICT (targets) DO UPDATE SET c = EXCLUDED.c for each of `columns`.
  InsertStatement& on_conflict_update(std::vector<Iden> targets, std::vector<Iden> columns);
  InsertStatement& returning(Expr expr);

 private:
  friend class PostgresRenderer;
  struct CommonTable {
    Iden name;
    std::shared_ptr<const SelectStatement> select;
    bool materialized;
  };
  std::vector<CommonTable> with_;
  Iden table_;
  std::vector<Iden> columns_;
  std::vector<std::vector<Expr>> rows_;
  std::optional<SelectStatement> select_;
  struct OnConflict {
    std::vector<Iden> targets;
    std::vector<Iden> update;  // empty: DO NOTHING
  };
  std::optional<OnConflict> on_conflict_;
  std::vector<Expr> returning_;
};

class UpdateStatement {
 public:
  explicit UpdateStatement(Iden table);
  UpdateStatement& alias(Iden alias);
  UpdateStatement& set(Iden column, Expr value);
  // UPDATE ... FROM source.
  UpdateStatement& from(TableRef source);
  UpdateStatement& and_where(Expr condition);
  UpdateStatement& returning(Expr expr);

 private:
  friend class PostgresRenderer;
  Iden table_;
  std::optional<Iden> alias_;
  std::vector<std::pair<Iden, Expr>> sets_;
  std::optional<TableRef> from_;
  std::optional<Expr> where_;
  std::vector<Expr> returning_;
};

// Expressions over a subquery: a scalar subquery, and operand [NOT] IN (select).
Expr subquery(SelectStatement select);
Expr in_subquery(Expr operand, SelectStatement select);
Expr not_in_subquery(Expr operand, SelectStatement select);

class DeleteStatement {
 public:
  explicit DeleteStatement(Iden table);
  DeleteStatement& and_where(Expr condition);
  DeleteStatement& returning(Expr expr);

 private:
  friend class PostgresRenderer;
  Iden table_;
  std::optional<Expr> where_;
  std::vector<Expr> returning_;
};

}  // namespace qv_schema::builder
