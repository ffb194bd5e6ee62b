/*
 * Renders the builder's expression and statement trees as PostgreSQL text. A PostgresRenderer
 * appends everything to one string while it walks a tree. In parameter mode every Value is
 * collected in order and written as $n; otherwise it is written inline through literal. Operands
 * are put in parentheses only where a precedence comparison calls for it. to_sql and
 * to_sql_with_values each make a fresh renderer for one statement and take its text and values.
 * The quote helpers double embedded quote characters.
 */
#include "qv_schema/builder/postgres.h"

#include <cmath>

#include <fmt/format.h>

namespace qv_schema::builder {

// Writes statements into one text; in parameter mode, values become $n.
class PostgresRenderer {
 public:
  // The mode holds for the whole render: either every value becomes a parameter or none does.
  explicit PostgresRenderer(bool with_parameters) : with_parameters_(with_parameters) {}

  // Moves the text and values out, so a renderer is used for one statement only.
  Rendered take() { return Rendered{std::move(out_), std::move(values_)}; }

  void write(const Expr& e) { expr(e); }
  void write(const SelectStatement& s) { select(s); }
  void write(const InsertStatement& s);
  void write(const UpdateStatement& s);
  void write(const DeleteStatement& s);
  void write(const TableCreateStatement& s);
  void write(const TableAlterStatement& s);
  void write(const IndexCreateStatement& s);
  void write(const IndexDropStatement& s);

 private:
  // Binding strength, PostgreSQL's order: the higher, the tighter.
  enum Precedence {
    // Numbered upwards from 1 to kAtom. An atom meets every threshold and so never gets
    // parentheses.
    kOr = 1,
    kAnd,
    kNot,
    kIs,
    kComparison,
    kIn,
    kOtherOperator,
    kAdditive,
    kMultiplicative,
    kAtom,
  };

  static int precedence(BinaryOp op);
  static int precedence(const Expr& e);
  static std::string_view keyword(BinaryOp op);

  void expr(const Expr& e);
  void select(const SelectStatement& s);

  // The operand in parentheses unless it binds at least as tightly as `at_least`.
  void operand(const Expr& e, int at_least);
  void binary(const BinaryNode& node);
  void custom(const CustomNode& node);
  void list(const std::vector<Expr>& items);
  void idens(const std::vector<Iden>& names);
  void value(const Value& v);
  void table_ref(const TableRef& ref);
  void column_def(const ColumnDef& c);
  void foreign_key(const ForeignKey& key);
  void returning(const std::vector<Expr>& items);
  void iden(const Iden& name) { out_ += quote_identifier(name.name); }

  bool with_parameters_;
  std::string out_;
  // Collected values in text order: values_[k] is bound to $(k+1).
  Values values_;
};

// LIKE shares IN's level and || sits just above it. The return after the switch only covers values
// outside the enumeration.
int PostgresRenderer::precedence(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or: return kOr;
    case BinaryOp::And: return kAnd;
    case BinaryOp::Is:
    case BinaryOp::IsNot:
    case BinaryOp::IsDistinctFrom:
    case BinaryOp::IsNotDistinctFrom: return kIs;
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: return kComparison;
    case BinaryOp::Like: return kIn;
    case BinaryOp::Concat: return kOtherOperator;
    case BinaryOp::Add:
    case BinaryOp::Sub: return kAdditive;
    case BinaryOp::Mul:
    case BinaryOp::Div: return kMultiplicative;
  }
  return kOr;
}

// Everything other than a binary, NOT, null test or IN node counts as an atom. That covers
// columns, values, calls, CASE, tuples, subqueries and custom text.
int PostgresRenderer::precedence(const Expr& e) {
  const auto& kind = e.node().kind;
  if (auto* b = std::get_if<BinaryNode>(&kind)) return precedence(b->op);
  if (std::holds_alternative<NotNode>(kind)) return kNot;
  if (std::holds_alternative<NullTestNode>(kind)) return kIs;
  if (std::holds_alternative<InListNode>(kind) || std::holds_alternative<InSelectNode>(kind)) return kIn;
  return kAtom;
}

std::string_view PostgresRenderer::keyword(BinaryOp op) {
  switch (op) {
    case BinaryOp::And: return "AND";
    case BinaryOp::Or: return "OR";
    case BinaryOp::Eq: return "=";
    case BinaryOp::Ne: return "<>";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::Is: return "IS";
    case BinaryOp::IsNot: return "IS NOT";
    case BinaryOp::IsDistinctFrom: return "IS DISTINCT FROM";
    case BinaryOp::IsNotDistinctFrom: return "IS NOT DISTINCT FROM";
    case BinaryOp::Like: return "LIKE";
    case BinaryOp::Concat: return "||";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
  }
  return "";
}

// Example: a.add(b).mul(c). The Add operand has level kAdditive (8), which is below
// kMultiplicative (9), so the output is (a + b) * c.
void PostgresRenderer::operand(const Expr& e, int at_least) {
  if (precedence(e) >= at_least) {
    expr(e);
  } else {
    out_ += '(';
    expr(e);
    out_ += ')';
  }
}

// The left operand may share the operator's level only when the operator chains. The right operand
// must bind more tightly unless it is the same associative operator. So a.sub(b.sub(c)) gives a -
// (b - c), a.add(b.add(c)) gives a + b + c, and a.eq(b).eq(c) gives (a = b) = c.
void PostgresRenderer::binary(const BinaryNode& node) {
  int p = precedence(node.op);
  // Comparisons and IS do not chain; AND, OR and the arithmetic operators
  // associate to the left.
  bool chains = p != kComparison && p != kIs && p != kIn;
  operand(node.lhs, chains ? p : p + 1);
  out_ += ' ';
  out_ += keyword(node.op);
  out_ += ' ';
  const auto* right = std::get_if<BinaryNode>(&node.rhs.node().kind);
  // Only AND, OR, ||, + and * give the same result when regrouped to the right. Subtraction and
  // division do not.
  bool same_associative = right && right->op == node.op &&
                          (node.op == BinaryOp::And || node.op == BinaryOp::Or || node.op == BinaryOp::Concat ||
                           node.op == BinaryOp::Add || node.op == BinaryOp::Mul);
  operand(node.rhs, same_associative ? p : p + 1);
}

// Without arguments the text is copied as is, including any $n in it. With arguments, $n for n
// from 1 to the argument count is replaced by that argument. Any other $digits stays as literal
// text. Example with two arguments: "$1x" renders argument 1 then "x", while "$12" and "$0" stay
// verbatim.
void PostgresRenderer::custom(const CustomNode& node) {
  if (node.args.empty()) {
    out_ += node.text;
    return;
  }
  const std::string& text = node.text;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      std::size_t j = i + 1;
      std::size_t number = 0;
      // Digits stop being read once the number exceeds the argument count, which keeps it small
      // even on long digit runs.
      while (j < text.size() && text[j] >= '0' && text[j] <= '9' && number <= node.args.size()) {
        number = number * 10 + static_cast<std::size_t>(text[j] - '0');
        ++j;
      }
      if (number >= 1 && number <= node.args.size()) {
        expr(node.args[number - 1]);
        i = j;
        continue;
      }
    }
    // Copies one character and moves on. After an unmatched '$', the digits that follow are copied
    // one by one in later passes.
    out_ += text[i++];
  }
}

void PostgresRenderer::expr(const Expr& e) {
  std::visit(
      [&](const auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, ColumnNode>) {
          if (node.qualifier) {
            iden(*node.qualifier);
            out_ += '.';
          }
          iden(node.column);
        } else if constexpr (std::is_same_v<Node, AsteriskNode>) {
          if (node.qualifier) {
            iden(*node.qualifier);
            out_ += '.';
          }
          out_ += '*';
        } else if constexpr (std::is_same_v<Node, ValueNode>) {
          value(node.value);
        } else if constexpr (std::is_same_v<Node, CustomNode>) {
          custom(node);
        } else if constexpr (std::is_same_v<Node, NotNode>) {
          out_ += "NOT ";
          // Anything but an atom is put in parentheses: NOT (a = b), and NOT (NOT x).
          operand(node.operand, kAtom);
        } else if constexpr (std::is_same_v<Node, BinaryNode>) {
          binary(node);
        } else if constexpr (std::is_same_v<Node, NullTestNode>) {
          // Comparisons, IS, IN, LIKE, NOT, AND and OR in the operand get parentheses; ||,
          // arithmetic and atoms do not.
          operand(node.operand, kOtherOperator);
          out_ += node.negated ? " IS NOT NULL" : " IS NULL";
        } else if constexpr (std::is_same_v<Node, InListNode>) {
          if (node.list.empty()) {
            // x IN () is no SQL: nothing is in an empty list.
            out_ += node.negated ? "TRUE" : "FALSE";
            // The operand is not rendered, so none of its values are collected as parameters.
            return;
          }
          operand(node.operand, kOtherOperator);
          out_ += node.negated ? " NOT IN (" : " IN (";
          list(node.list);
          out_ += ')';
        } else if constexpr (std::is_same_v<Node, InSelectNode>) {
          operand(node.operand, kOtherOperator);
          out_ += node.negated ? " NOT IN (" : " IN (";
          select(*node.select);
          out_ += ')';
        } else if constexpr (std::is_same_v<Node, TupleNode>) {
          out_ += '(';
          list(node.items);
          out_ += ')';
        } else if constexpr (std::is_same_v<Node, FunctionNode>) {
          // The name is written raw, not quoted, so a call like COUNT reaches the server as typed.
          out_ += node.name;
          out_ += '(';
          list(node.args);
          out_ += ')';
          if (node.filter) {
            out_ += " FILTER (WHERE ";
            expr(*node.filter);
            out_ += ')';
          }
        } else if constexpr (std::is_same_v<Node, CaseNode>) {
          out_ += "CASE";
          for (const auto& [condition, result] : node.arms) {
            out_ += " WHEN ";
            expr(condition);
            out_ += " THEN ";
            expr(result);
          }
          if (node.otherwise) {
            out_ += " ELSE ";
            expr(*node.otherwise);
          }
          out_ += " END";
        } else if constexpr (std::is_same_v<Node, SubqueryNode>) {
          out_ += '(';
          select(*node.select);
          out_ += ')';
        }
      },
      e.node().kind);
}

void PostgresRenderer::list(const std::vector<Expr>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out_ += ", ";
    expr(items[i]);
  }
}

void PostgresRenderer::idens(const std::vector<Iden>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out_ += ", ";
    iden(names[i]);
  }
}

// The parameter number is the count of values collected so far, so numbers follow text order. For
// example, WHERE "a" = 5 LIMIT 10 gives $1 = 5 and $2 = 10.
void PostgresRenderer::value(const Value& v) {
  if (with_parameters_) {
    values_.push_back(v);
    out_ += fmt::format("${}", values_.size());
  } else {
    out_ += literal(v);
  }
}

// A source is either a quoted table name or a subquery in parentheses, followed by an optional
// alias.
void PostgresRenderer::table_ref(const TableRef& ref) {
  if (auto* name = std::get_if<Iden>(&ref.source)) {
    iden(*name);
  } else {
    out_ += '(';
    select(*std::get<std::shared_ptr<const SelectStatement>>(ref.source));
    out_ += ')';
  }
  if (ref.alias) {
    out_ += " AS ";
    iden(*ref.alias);
  }
}

void PostgresRenderer::returning(const std::vector<Expr>& items) {
  if (items.empty()) return;
  out_ += " RETURNING ";
  list(items);
}

// Clauses are written in a fixed order: SELECT, FROM, joins, WHERE, GROUP BY, HAVING, ORDER BY,
// LIMIT, OFFSET, then unions. LIMIT and OFFSET go through value, so in parameter mode they become
// parameters as well.
void PostgresRenderer::select(const SelectStatement& s) {
  out_ += s.distinct_ ? "SELECT DISTINCT " : "SELECT ";
  for (std::size_t i = 0; i < s.items_.size(); ++i) {
    if (i) out_ += ", ";
    expr(s.items_[i].expr);
    if (s.items_[i].alias) {
      out_ += " AS ";
      iden(*s.items_[i].alias);
    }
  }
  for (std::size_t i = 0; i < s.from_.size(); ++i) {
    // The first source opens FROM, and later ones are separated by commas.
    out_ += i ? ", " : " FROM ";
    table_ref(s.from_[i]);
  }
  for (const auto& join : s.joins_) {
    switch (join.kind) {
      case JoinKind::Inner: out_ += " INNER JOIN "; break;
      case JoinKind::Left: out_ += " LEFT JOIN "; break;
      case JoinKind::Right: out_ += " RIGHT JOIN "; break;
      case JoinKind::Full: out_ += " FULL JOIN "; break;
    }
    table_ref(join.source);
    out_ += " ON ";
    expr(join.on);
  }
  if (s.where_) {
    out_ += " WHERE ";
    expr(*s.where_);
  }
  if (!s.group_by_.empty()) {
    out_ += " GROUP BY ";
    list(s.group_by_);
  }
  if (s.having_) {
    out_ += " HAVING ";
    expr(*s.having_);
  }
  for (std::size_t i = 0; i < s.order_by_.size(); ++i) {
    out_ += i ? ", " : " ORDER BY ";
    expr(s.order_by_[i].first);
    out_ += s.order_by_[i].second == Order::Asc ? " ASC" : " DESC";
  }
  if (s.limit_) {
    out_ += " LIMIT ";
    value(Value(*s.limit_));
  }
  if (s.offset_) {
    out_ += " OFFSET ";
    value(Value(*s.offset_));
  }
  for (const auto& other : s.unions_) {
    // Each united select goes in its own parentheses after this select's LIMIT and OFFSET. Its
    // values keep counting from this select's.
    out_ += " UNION ALL (";
    select(other);
    out_ += ')';
  }
}

// Common table expressions come first, then either a source select or VALUES rows. ON CONFLICT
// follows, with DO NOTHING when no update columns are given. Otherwise each listed column is set
// from the proposed row, and RETURNING comes last.
void PostgresRenderer::write(const InsertStatement& s) {
  for (std::size_t i = 0; i < s.with_.size(); ++i) {
    out_ += i ? ", " : "WITH ";
    iden(s.with_[i].name);
    out_ += s.with_[i].materialized ? " AS MATERIALIZED (" : " AS (";
    select(*s.with_[i].select);
    out_ += ')';
  }
  // The space before INSERT is only needed when a WITH clause was written.
  if (!s.with_.empty()) out_ += ' ';
  out_ += "INSERT INTO ";
  iden(s.table_);
  out_ += " (";
  idens(s.columns_);
  out_ += ')';
  if (s.select_) {
    out_ += ' ';
    select(*s.select_);
  } else {
    out_ += " VALUES ";
    for (std::size_t i = 0; i < s.rows_.size(); ++i) {
      if (i) out_ += ", ";
      out_ += '(';
      list(s.rows_[i]);
      out_ += ')';
    }
  }
  if (s.on_conflict_) {
    out_ += " ON CONFLICT (";
    idens(s.on_conflict_->targets);
    out_ += ')';
    if (s.on_conflict_->update.empty()) {
      out_ += " DO NOTHING";
    } else {
      out_ += " DO UPDATE SET ";
      for (std::size_t i = 0; i < s.on_conflict_->update.size(); ++i) {
        if (i) out_ += ", ";
        iden(s.on_conflict_->update[i]);
        // "excluded" is PostgreSQL's name for the row that failed to insert.
        out_ += " = \"excluded\".";
        iden(s.on_conflict_->update[i]);
      }
    }
  }
  returning(s.returning_);
}

// Each SET pair is written as "column = expression". An optional alias, a FROM source, WHERE and
// RETURNING follow in that order.
void PostgresRenderer::write(const UpdateStatement& s) {
  out_ += "UPDATE ";
  iden(s.table_);
  if (s.alias_) {
    out_ += " AS ";
    iden(*s.alias_);
  }
  out_ += " SET ";
  for (std::size_t i = 0; i < s.sets_.size(); ++i) {
    if (i) out_ += ", ";
    iden(s.sets_[i].first);
    out_ += " = ";
    expr(s.sets_[i].second);
  }
  if (s.from_) {
    out_ += " FROM ";
    table_ref(*s.from_);
  }
  if (s.where_) {
    out_ += " WHERE ";
    expr(*s.where_);
  }
  returning(s.returning_);
}

void PostgresRenderer::write(const DeleteStatement& s) {
  out_ += "DELETE FROM ";
  iden(s.table_);
  if (s.where_) {
    out_ += " WHERE ";
    expr(*s.where_);
  }
  returning(s.returning_);
}

namespace {

std::string_view action_text(ForeignKeyAction action) {
  switch (action) {
    case ForeignKeyAction::NoAction: return "NO ACTION";
    case ForeignKeyAction::Restrict: return "RESTRICT";
    case ForeignKeyAction::Cascade: return "CASCADE";
    case ForeignKeyAction::SetNull: return "SET NULL";
    case ForeignKeyAction::SetDefault: return "SET DEFAULT";
  }
  return "";
}

}  // namespace

// The column name is quoted, while the type is written raw. Any nullability other than Null or
// NotNull writes neither keyword. Extra clauses are appended raw at the end.
void PostgresRenderer::column_def(const ColumnDef& c) {
  iden(c.name_);
  out_ += ' ';
  out_ += c.type_;
  if (c.nullability_ == ColumnDef::Nullability::NotNull) out_ += " NOT NULL";
  if (c.nullability_ == ColumnDef::Nullability::Null) out_ += " NULL";
  if (c.default_) {
    out_ += " DEFAULT ";
    // DEFAULT takes a restricted expression: anything but an atom goes in parentheses.
    operand(*c.default_, kAtom);
  }
  if (c.primary_key_) out_ += " PRIMARY KEY";
  if (c.unique_) out_ += " UNIQUE";
  if (c.check_) {
    out_ += " CHECK (";
    expr(*c.check_);
    out_ += ')';
  }
  for (const auto& clause : c.extras_) {
    out_ += ' ';
    out_ += clause;
  }
}

void PostgresRenderer::foreign_key(const ForeignKey& key) {
  if (key.name) {
    out_ += "CONSTRAINT ";
    iden(*key.name);
    out_ += ' ';
  }
  out_ += "FOREIGN KEY (";
  idens(key.columns);
  out_ += ") REFERENCES ";
  iden(key.ref_table);
  out_ += " (";
  idens(key.ref_columns);
  out_ += ')';
  if (key.on_delete) {
    out_ += " ON DELETE ";
    out_ += action_text(*key.on_delete);
  }
  if (key.on_update) {
    out_ += " ON UPDATE ";
    out_ += action_text(*key.on_update);
  }
}

// next writes a comma before every item but the first. Columns, primary keys, unique keys, checks
// and foreign keys therefore share one comma-separated list, in that order, inside "( ... )".
void PostgresRenderer::write(const TableCreateStatement& s) {
  out_ += s.if_not_exists_ ? "CREATE TABLE IF NOT EXISTS " : "CREATE TABLE ";
  iden(s.table_);
  out_ += " ( ";
  bool first = true;
  auto next = [&] {
    if (!first) out_ += ", ";
    first = false;
  };
  for (const auto& c : s.columns_) {
    next();
    column_def(c);
  }
  for (const auto& key : s.primary_keys_) {
    next();
    out_ += "PRIMARY KEY (";
    idens(key);
    out_ += ')';
  }
  for (const auto& key : s.uniques_) {
    next();
    out_ += "UNIQUE (";
    idens(key);
    out_ += ')';
  }
  for (const auto& check : s.checks_) {
    next();
    out_ += "CHECK (";
    expr(check);
    out_ += ')';
  }
  for (const auto& key : s.foreign_keys_) {
    next();
    foreign_key(key);
  }
  out_ += " )";
}

// The first action follows the table name after a space, and later ones are separated by commas.
void PostgresRenderer::write(const TableAlterStatement& s) {
  out_ += "ALTER TABLE ";
  iden(s.table_);
  for (std::size_t i = 0; i < s.actions_.size(); ++i) {
    out_ += i ? ", " : " ";
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, TableAlterStatement::AddColumn>) {
            out_ += a.if_not_exists ? "ADD COLUMN IF NOT EXISTS " : "ADD COLUMN ";
            column_def(a.column);
          } else if constexpr (std::is_same_v<A, TableAlterStatement::DropColumn>) {
            out_ += a.if_exists ? "DROP COLUMN IF EXISTS " : "DROP COLUMN ";
            iden(a.column);
          } else if constexpr (std::is_same_v<A, TableAlterStatement::RenameColumn>) {
            out_ += "RENAME COLUMN ";
            iden(a.from);
            out_ += " TO ";
            iden(a.to);
          } else if constexpr (std::is_same_v<A, TableAlterStatement::ColumnType>) {
            out_ += "ALTER COLUMN ";
            iden(a.column);
            out_ += " TYPE ";
            out_ += a.type;
          } else if constexpr (std::is_same_v<A, TableAlterStatement::SetDefault>) {
            out_ += "ALTER COLUMN ";
            iden(a.column);
            out_ += " SET DEFAULT ";
            // Follows the same rule as a column's DEFAULT: anything but an atom goes in
            // parentheses.
            operand(a.value, kAtom);
          } else if constexpr (std::is_same_v<A, TableAlterStatement::DropDefault>) {
            out_ += "ALTER COLUMN ";
            iden(a.column);
            out_ += " DROP DEFAULT";
          } else if constexpr (std::is_same_v<A, TableAlterStatement::SetNotNull>) {
            out_ += "ALTER COLUMN ";
            iden(a.column);
            out_ += " SET NOT NULL";
          } else if constexpr (std::is_same_v<A, TableAlterStatement::DropNotNull>) {
            out_ += "ALTER COLUMN ";
            iden(a.column);
            out_ += " DROP NOT NULL";
          } else if constexpr (std::is_same_v<A, TableAlterStatement::AddForeignKey>) {
            out_ += "ADD ";
            foreign_key(a.key);
          } else if constexpr (std::is_same_v<A, TableAlterStatement::DropConstraint>) {
            out_ += a.if_exists ? "DROP CONSTRAINT IF EXISTS " : "DROP CONSTRAINT ";
            iden(a.name);
          } else if constexpr (std::is_same_v<A, TableAlterStatement::RenameTo>) {
            out_ += "RENAME TO ";
            iden(a.name);
          }
        },
        s.actions_[i]);
  }
}

// Plain columns are written bare. Any other key expression is put in parentheses, as PostgreSQL
// requires for index expressions.
void PostgresRenderer::write(const IndexCreateStatement& s) {
  out_ += s.unique_ ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  if (s.if_not_exists_) out_ += "IF NOT EXISTS ";
  if (s.name_) {
    iden(Iden(*s.name_));
    out_ += ' ';
  }
  out_ += "ON ";
  if (s.table_) iden(*s.table_);
  out_ += " (";
  for (std::size_t i = 0; i < s.keys_.size(); ++i) {
    if (i) out_ += ", ";
    if (std::holds_alternative<ColumnNode>(s.keys_[i].node().kind)) {
      expr(s.keys_[i]);
    } else {
      out_ += '(';
      expr(s.keys_[i]);
      out_ += ')';
    }
  }
  out_ += ')';
  if (!s.include_.empty()) {
    out_ += " INCLUDE (";
    idens(s.include_);
    out_ += ')';
  }
  if (s.where_) {
    out_ += " WHERE ";
    expr(*s.where_);
  }
}

void PostgresRenderer::write(const IndexDropStatement& s) {
  out_ += s.if_exists_ ? "DROP INDEX IF EXISTS " : "DROP INDEX ";
  iden(Iden(s.name_));
}

// Wraps the name in double quotes and doubles each embedded one, so a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string quote_identifiers(const std::vector<Iden>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quote_identifier(names[i].name);
  }
  return out;
}

// Quotes are doubled. If the text has any backslash, the E'' form is used and each backslash is
// doubled too. For example, it's becomes 'it''s' and a\b becomes E'a\\b'.
std::string quote_literal(std::string_view text) {
  bool escape_form = text.find('\\') != std::string_view::npos;
  std::string out = escape_form ? "E'" : "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    if (c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// Null, booleans and text map to their SQL forms. Integers and finite doubles are printed by fmt,
// with doubles in their shortest round-trip form.
std::string literal(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "NULL";
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "TRUE" : "FALSE";
        } else if constexpr (std::is_same_v<V, double>) {
          // fmt would print nan or inf, which are not SQL numbers, so these values are written as
          // typed strings.
          if (std::isnan(v)) return "'NaN'::double precision";
          if (std::isinf(v)) return v > 0 ? "'Infinity'::double precision" : "'-Infinity'::double precision";
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return quote_literal(v);
        } else {
          return fmt::format("{}", v);
        }
      },
      value.data);
}

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << literal(value); }

namespace {

// Renders inline into a new renderer and keeps only the text, since inline mode collects no
// values.
template <class Statement>
std::string inline_sql(const Statement& statement) {
  PostgresRenderer renderer(false);
  renderer.write(statement);
  return renderer.take().sql;
}

template <class Statement>
Rendered with_parameters(const Statement& statement) {
  PostgresRenderer renderer(true);
  renderer.write(statement);
  return renderer.take();
}

}  // namespace

std::string to_sql(const Expr& e) { return inline_sql(e); }
std::string to_sql(const SelectStatement& s) { return inline_sql(s); }
std::string to_sql(const InsertStatement& s) { return inline_sql(s); }
std::string to_sql(const UpdateStatement& s) { return inline_sql(s); }
std::string to_sql(const DeleteStatement& s) { return inline_sql(s); }
std::string to_sql(const TableCreateStatement& s) { return inline_sql(s); }
std::string to_sql(const TableAlterStatement& s) { return inline_sql(s); }
std::string to_sql(const IndexCreateStatement& s) { return inline_sql(s); }
std::string to_sql(const IndexDropStatement& s) { return inline_sql(s); }

// Parameter mode is offered only for expressions and the four data statements. Schema statements
// always render inline.
Rendered to_sql_with_values(const Expr& e) { return with_parameters(e); }
Rendered to_sql_with_values(const SelectStatement& s) { return with_parameters(s); }
Rendered to_sql_with_values(const InsertStatement& s) { return with_parameters(s); }
Rendered to_sql_with_values(const UpdateStatement& s) { return with_parameters(s); }
Rendered to_sql_with_values(const DeleteStatement& s) { return with_parameters(s); }

}  // namespace qv_schema::builder
