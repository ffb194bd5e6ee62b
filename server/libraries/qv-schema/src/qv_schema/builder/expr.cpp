/*
 * Builds expression trees in which each builder wraps one node kind in a new, immutable, shared
 * ExprNode. Operators on an Expr never change it: they build a new node that points at the
 * operands' shared nodes. all and any fold a list with one operator. CaseBuilder gathers arms and
 * turns them into a CaseNode when else_ or end is called.
 */
#include "qv_schema/builder/expr.h"

namespace qv_schema::builder {
namespace {

// Moves the node kind into a new const ExprNode. Every Expr in this file is made here.
template <class Node>
Expr make(Node node) {
  return Expr(std::make_shared<const ExprNode>(ExprNode{std::move(node)}));
}

// Folds from the left: [a, b, c] becomes (a op b) op c, and a single condition is returned
// unchanged. An empty list becomes the literal `empty`, which all passes as TRUE and any passes as
// FALSE.
Expr chain(BinaryOp op, std::vector<Expr> conditions, bool empty) {
  if (conditions.empty()) return val(empty);
  Expr out = std::move(conditions.front());
  for (std::size_t i = 1; i < conditions.size(); ++i) out = out.binary(op, std::move(conditions[i]));
  return out;
}

}  // namespace

Expr Expr::binary(BinaryOp op, Expr rhs) const { return make(BinaryNode{op, *this, std::move(rhs)}); }
Expr Expr::not_() const { return make(NotNode{*this}); }
Expr Expr::is_null() const { return make(NullTestNode{*this, false}); }
Expr Expr::is_not_null() const { return make(NullTestNode{*this, true}); }
Expr Expr::is_in(std::vector<Expr> list) const { return make(InListNode{*this, std::move(list), false}); }
Expr Expr::is_not_in(std::vector<Expr> list) const { return make(InListNode{*this, std::move(list), true}); }

// Copies the function node, sets its filter and wraps the copy, so the original call stays
// unfiltered. std::get throws std::bad_variant_access when this is not a function call.
Expr Expr::filter(Expr cond) const {
  FunctionNode call = std::get<FunctionNode>(node_->kind);
  call.filter = std::move(cond);
  return make(std::move(call));
}

Expr col(Iden column) { return make(ColumnNode{std::nullopt, std::move(column)}); }
Expr col(Iden qualifier, Iden column) { return make(ColumnNode{std::move(qualifier), std::move(column)}); }
Expr asterisk() { return make(AsteriskNode{std::nullopt}); }
Expr asterisk(Iden qualifier) { return make(AsteriskNode{std::move(qualifier)}); }
Expr val(Value value) { return make(ValueNode{std::move(value)}); }
// A default Value holds monostate, which is the null literal.
Expr null_value() { return val(Value()); }
Expr custom(std::string text, std::vector<Expr> args) { return make(CustomNode{std::move(text), std::move(args)}); }
Expr func(std::string name, std::vector<Expr> args) {
  return make(FunctionNode{std::move(name), std::move(args), std::nullopt});
}
// COUNT over an unqualified asterisk renders as COUNT(*).
Expr count_star() { return func("COUNT", {asterisk()}); }
Expr count(Expr arg) { return func("COUNT", {std::move(arg)}); }
Expr min(Expr arg) { return func("MIN", {std::move(arg)}); }
Expr max(Expr arg) { return func("MAX", {std::move(arg)}); }
Expr coalesce(std::vector<Expr> args) { return func("COALESCE", std::move(args)); }
Expr tuple(std::vector<Expr> items) { return make(TupleNode{std::move(items)}); }
Expr all(std::vector<Expr> conditions) { return chain(BinaryOp::And, std::move(conditions), true); }
Expr any(std::vector<Expr> conditions) { return chain(BinaryOp::Or, std::move(conditions), false); }

// Arms keep the order of the when calls. Returning *this lets calls chain.
CaseBuilder& CaseBuilder::when(Expr condition, Expr result) {
  arms_.emplace_back(std::move(condition), std::move(result));
  return *this;
}
// Both else_ and end copy the arms, so the same builder can make several CASE expressions.
Expr CaseBuilder::else_(Expr result) const { return make(CaseNode{arms_, std::move(result)}); }
Expr CaseBuilder::end() const { return make(CaseNode{arms_, std::nullopt}); }

// Starts a builder that already holds its first arm, since a CASE needs at least one WHEN.
CaseBuilder case_when(Expr condition, Expr result) {
  CaseBuilder builder;
  builder.when(std::move(condition), std::move(result));
  return builder;
}

}  // namespace qv_schema::builder
