/*
 * Fluent builders that collect the parts of PostgreSQL schema statements (tables, columns, foreign
 * keys, table alterations, index creation and removal) into plain fields; the header holds no
 * SQL-writing code. Each setter returns the builder by reference, so calls chain. PostgresRenderer
 * is a friend of every class and reads their private fields to produce the text. A ColumnDef is
 * built on its own and handed by value to TableCreateStatement::column or
 * TableAlterStatement::add_column. ForeignKey is a plain aggregate the caller fills in, used by
 * both the create and alter builders.
 */
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_schema/builder/expr.h"

// Schema statements: CREATE TABLE, ALTER TABLE, CREATE INDEX, DROP INDEX.
namespace qv_schema::builder {

class PostgresRenderer;

class ColumnDef {
 public:
  explicit ColumnDef(Iden name) : name_(std::move(name)) {}
  ColumnDef& type(std::string sql_type);
  // Each shorthand below goes through type(), so it stores its PostgreSQL type name in type_ just
  // as a custom type string would.
  ColumnDef& text() { return type("text"); }
  ColumnDef& integer() { return type("integer"); }
  ColumnDef& big_integer() { return type("bigint"); }
  ColumnDef& boolean() { return type("boolean"); }
  ColumnDef& timestamp_with_time_zone() { return type("timestamp with time zone"); }
  ColumnDef& json_binary() { return type("jsonb"); }
  ColumnDef& not_null();
  ColumnDef& null();
  ColumnDef& default_value(Expr value);
  ColumnDef& primary_key();
  ColumnDef& unique();
  ColumnDef& check(Expr condition);
  // A clause written as it stands after the constraints, e.g. COLLATE "C".
  ColumnDef& extra(std::string clause);

  const Iden& name() const { return name_; }

 private:
  friend class PostgresRenderer;
  Iden name_;
  std::string type_;
  // Three states, so that leaving nullability unset stays distinct from asking for NULL
  // explicitly.
  enum class Nullability { Unstated, NotNull, Null } nullability_ = Nullability::Unstated;
  std::optional<Expr> default_;
  bool primary_key_ = false;
  bool unique_ = false;
  std::optional<Expr> check_;
  // Free-form clauses passed to extra().
  std::vector<std::string> extras_;
};

enum class ForeignKeyAction { NoAction, Restrict, Cascade, SetNull, SetDefault };

// FOREIGN KEY (columns) REFERENCES table (columns) [ON DELETE a] [ON UPDATE a];
// unnamed unless a name is given.
struct ForeignKey {
  std::optional<Iden> name;
  std::vector<Iden> columns;
  Iden ref_table;
  // Pairs position by position with columns, as a SQL foreign key requires.
  std::vector<Iden> ref_columns;
  std::optional<ForeignKeyAction> on_delete;
  std::optional<ForeignKeyAction> on_update;
};

class TableCreateStatement {
 public:
  explicit TableCreateStatement(Iden table) : table_(std::move(table)) {}
  TableCreateStatement& if_not_exists();
  TableCreateStatement& column(ColumnDef column);
  TableCreateStatement& primary_key(std::vector<Iden> columns);
  TableCreateStatement& unique(std::vector<Iden> columns);
  TableCreateStatement& check(Expr condition);
  TableCreateStatement& foreign_key(ForeignKey key);

  const Iden& table() const { return table_; }
  const std::vector<ColumnDef>& columns() const { return columns_; }

 private:
  friend class PostgresRenderer;
  Iden table_;
  bool if_not_exists_ = false;
  std::vector<ColumnDef> columns_;
  // One inner list per table-level constraint, holding its column names in key order.
  std::vector<std::vector<Iden>> primary_keys_;
  std::vector<std::vector<Iden>> uniques_;
  std::vector<Expr> checks_;
  std::vector<ForeignKey> foreign_keys_;
};

// ALTER TABLE with one or more actions (RENAME TO stands alone).
class TableAlterStatement {
 public:
  explicit TableAlterStatement(Iden table) : table_(std::move(table)) {}
  TableAlterStatement& add_column(ColumnDef column, bool if_not_exists = false);
  TableAlterStatement& drop_column(Iden column, bool if_exists = false);
  TableAlterStatement& rename_column(Iden from, Iden to);
  TableAlterStatement& column_type(Iden column, std::string sql_type);
  TableAlterStatement& set_default(Iden column, Expr value);
  TableAlterStatement& drop_default(Iden column);
  TableAlterStatement& set_not_null(Iden column);
  TableAlterStatement& drop_not_null(Iden column);
  TableAlterStatement& add_foreign_key(ForeignKey key);
  TableAlterStatement& drop_constraint(Iden name, bool if_exists = false);
  TableAlterStatement& rename_to(Iden name);

 private:
  friend class PostgresRenderer;
  struct AddColumn {
    ColumnDef column;
    bool if_not_exists;
  };
  struct DropColumn {
    Iden column;
    bool if_exists;
  };
  struct RenameColumn {
    Iden from;
    Iden to;
  };
  struct ColumnType {
    Iden column;
    std::string type;
  };
  struct SetDefault {
    Iden column;
    Expr value;
  };
  struct DropDefault {
    Iden column;
  };
  struct SetNotNull {
    Iden column;
  };
  struct DropNotNull {
    Iden column;
  };
  struct AddForeignKey {
    ForeignKey key;
  };
  struct DropConstraint {
    Iden name;
    bool if_exists;
  };
  struct RenameTo {
    Iden name;
  };
  using Action = std::variant<AddColumn, DropColumn, RenameColumn, ColumnType, SetDefault, DropDefault, SetNotNull,
                              DropNotNull, AddForeignKey, DropConstraint, RenameTo>;
  Iden table_;
  std::vector<Action> actions_;
};

class IndexCreateStatement {
 public:
  IndexCreateStatement& name(std::string name);
  IndexCreateStatement& table(Iden table);
  IndexCreateStatement& unique();
  IndexCreateStatement& if_not_exists();
  IndexCreateStatement& column(Iden column);
  // An expression key, written in parentheses.
  IndexCreateStatement& expression(Expr key);
  IndexCreateStatement& include(Iden column);
  IndexCreateStatement& where(Expr predicate);

  const std::optional<std::string>& index_name() const { return name_; }

 private:
  friend class PostgresRenderer;
  // name_ and table_ are optionals because this builder takes no constructor arguments; both are
  // set through the fluent calls.
  std::optional<std::string> name_;
  std::optional<Iden> table_;
  bool unique_ = false;
  bool if_not_exists_ = false;
  // Keys are stored as expressions, so plain column keys and expression keys can sit together in
  // one ordered list.
  std::vector<Expr> keys_;
  // Non-key columns for an INCLUDE clause.
  std::vector<Iden> include_;
  std::optional<Expr> where_;
};

class IndexDropStatement {
 public:
  explicit IndexDropStatement(std::string name) : name_(std::move(name)) {}
  IndexDropStatement& if_exists();

 private:
  friend class PostgresRenderer;
  // A plain string rather than an Iden, matching IndexCreateStatement's name_.
  std::string name_;
  bool if_exists_ = false;
};

}  // namespace qv_schema::builder
