#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_schema/identifier.h"

// The statement builder: a small syntax tree of SQL statements, rendered for
// PostgreSQL by postgres.h either with values inline (scripts) or as bound
// parameters (execution).
namespace qv_schema::builder {

// A name: a table, view, alias or column. Always written double-quoted.
struct Iden {
  std::string name;

  Iden(std::string text) : name(std::move(text)) {}
  Iden(std::string_view text) : name(text) {}
  Iden(const char* text) : name(text) {}
  template <IdentifierEnum E>
  Iden(E member) : name(name_of(member)) {}

  bool operator==(const Iden&) const = default;
};

// A literal value: null, boolean, 32- or 64-bit integer, double or text.
struct Value {
  using Data = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string>;
  Data data;

  Value() = default;
  Value(bool v) : data(v) {}
  Value(std::int32_t v) : data(v) {}
  Value(std::int64_t v) : data(v) {}
  Value(double v) : data(v) {}
  Value(std::string v) : data(std::move(v)) {}
  Value(std::string_view v) : data(std::string(v)) {}
  Value(const char* v) : data(std::string(v)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(data); }
  bool operator==(const Value&) const = default;
};

using Values = std::vector<Value>;

// Subqueries are built by query.h, which holds the statements.
class SelectStatement;
struct ExprNode;

enum class BinaryOp {
  And,
  Or,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Is,
  IsNot,
  IsDistinctFrom,
  IsNotDistinctFrom,
  Like,
  Concat,
  Add,
  Sub,
  Mul,
  Div,
};

// An expression. Cheap to copy: nodes are shared and never change.
class Expr {
 public:
  explicit Expr(std::shared_ptr<const ExprNode> node) : node_(std::move(node)) {}
  const ExprNode& node() const { return *node_; }

  Expr binary(BinaryOp op, Expr rhs) const;
  Expr eq(Expr rhs) const { return binary(BinaryOp::Eq, std::move(rhs)); }
  Expr ne(Expr rhs) const { return binary(BinaryOp::Ne, std::move(rhs)); }
  Expr lt(Expr rhs) const { return binary(BinaryOp::Lt, std::move(rhs)); }
  Expr le(Expr rhs) const { return binary(BinaryOp::Le, std::move(rhs)); }
  Expr gt(Expr rhs) const { return binary(BinaryOp::Gt, std::move(rhs)); }
  Expr ge(Expr rhs) const { return binary(BinaryOp::Ge, std::move(rhs)); }
  Expr is(Expr rhs) const { return binary(BinaryOp::Is, std::move(rhs)); }
  Expr is_not(Expr rhs) const { return binary(BinaryOp::IsNot, std::move(rhs)); }
  Expr is_distinct_from(Expr rhs) const { return binary(BinaryOp::IsDistinctFrom, std::move(rhs)); }
  Expr is_not_distinct_from(Expr rhs) const { return binary(BinaryOp::IsNotDistinctFrom, std::move(rhs)); }
  Expr like(Expr rhs) const { return binary(BinaryOp::Like, std::move(rhs)); }
  Expr concat(Expr rhs) const { return binary(BinaryOp::Concat, std::move(rhs)); }
  Expr add(Expr rhs) const { return binary(BinaryOp::Add, std::move(rhs)); }
  Expr sub(Expr rhs) const { return binary(BinaryOp::Sub, std::move(rhs)); }
  Expr mul(Expr rhs) const { return binary(BinaryOp::Mul, std::move(rhs)); }
  Expr div(Expr rhs) const { return binary(BinaryOp::Div, std::move(rhs)); }
  Expr and_(Expr rhs) const { return binary(BinaryOp::And, std::move(rhs)); }
  Expr or_(Expr rhs) const { return binary(BinaryOp::Or, std::move(rhs)); }

  Expr not_() const;
  Expr is_null() const;
  Expr is_not_null() const;
  Expr is_in(std::vector<Expr> list) const;
  Expr is_not_in(std::vector<Expr> list) const;
  // An aggregate call with a FILTER (WHERE cond) clause; only for function calls.
  Expr filter(Expr cond) const;

 private:
  std::shared_ptr<const ExprNode> node_;
};

// A column, optionally qualified: "q"."c".
Expr col(Iden column);
Expr col(Iden qualifier, Iden column);
// * or "q".*
Expr asterisk();
Expr asterisk(Iden qualifier);
Expr val(Value value);
Expr null_value();
// Text written as it stands; "$1", "$2", ... in it stand for the rendered
// arguments (and only when arguments are given). A custom expression is never
// put in parentheses: its text brings its own where it needs them.
Expr custom(std::string text, std::vector<Expr> args = {});
// A function call; the name is written as given.
Expr func(std::string name, std::vector<Expr> args);
Expr count_star();
Expr count(Expr arg);
Expr min(Expr arg);
Expr max(Expr arg);
Expr coalesce(std::vector<Expr> args);
// A row: (a, b, ...), for row comparisons.
Expr tuple(std::vector<Expr> items);
// Conditions joined by AND / OR; an empty list is TRUE / FALSE.
Expr all(std::vector<Expr> conditions);
Expr any(std::vector<Expr> conditions);

// CASE WHEN c1 THEN v1 ... [ELSE e] END.
class CaseBuilder {
 public:
  CaseBuilder& when(Expr condition, Expr result);
  Expr else_(Expr result) const;
  Expr end() const;

 private:
  std::vector<std::pair<Expr, Expr>> arms_;
};
CaseBuilder case_when(Expr condition, Expr result);

// Node kinds.
struct ColumnNode {
  std::optional<Iden> qualifier;
  Iden column;
};
struct AsteriskNode {
  std::optional<Iden> qualifier;
};
struct ValueNode {
  Value value;
};
struct CustomNode {
  std::string text;
  std::vector<Expr> args;
};
struct NotNode {
  Expr operand;
};
struct BinaryNode {
  BinaryOp op;
  Expr lhs;
  Expr rhs;
};
struct NullTestNode {
  Expr operand;
  bool negated;
};
struct InListNode {
  Expr operand;
  std::vector<Expr> list;
  bool negated;
};
struct InSelectNode {
  Expr operand;
  std::shared_ptr<const SelectStatement> select;
  bool negated;
};
struct TupleNode {
  std::vector<Expr> items;
};
struct FunctionNode {
  std::string name;
  std::vector<Expr> args;
  std::optional<Expr> filter;
};
struct CaseNode {
  std::vector<std::pair<Expr, Expr>> arms;
  std::optional<Expr> otherwise;
};
struct SubqueryNode {
  std::shared_ptr<const SelectStatement> select;
};

struct ExprNode {
  std::variant<ColumnNode, AsteriskNode, ValueNode, CustomNode, NotNode, BinaryNode, NullTestNode, InListNode,
               InSelectNode, TupleNode, FunctionNode, CaseNode, SubqueryNode>
      kind;
};

}  // namespace qv_schema::builder
