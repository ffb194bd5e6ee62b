#pragma once
#include <optional>
#include <string>
#include <vector>

#include "qv_schema/builder/expr.h"
#include "qv_schema/builder/schema.h"

// Catalogue tables and indexes written as data: one row per column, one row
// per index, in the order they are declared.
namespace qv_schema::schema::sql::table {

enum class Type {
  IdText,       // text COLLATE "C" (id_column)
  Text,         // text
  BigInt,       // bigint (logical_id_column)
  Integer,      // integer
  Boolean,      // boolean
  Timestamptz,  // timestamp with time zone
  Jsonb,        // jsonb
};
enum class Null { NotNull, Null, Unstated };
enum class Key { None, PrimaryKey, Unique };

struct Column {
  builder::Iden name;
  Type type;
  Null null;
  std::optional<builder::Value> default_value = std::nullopt;
  Key key = Key::None;  // a primary key column is NOT NULL PRIMARY KEY
  std::optional<builder::Expr> check = std::nullopt;
};

// FOREIGN KEY (column) REFERENCES table (id) ON DELETE RESTRICT ON UPDATE RESTRICT.
struct Reference {
  builder::Iden column;
  builder::Iden table;
};

builder::TableCreateStatement create_table(const builder::Iden& table, const std::vector<Column>& columns,
                                           const std::vector<Reference>& references = {});

// An index key: a column, or an expression in parentheses.
struct IndexKey {
  builder::Expr expr;
  IndexKey(builder::Expr key) : expr(std::move(key)) {}
  IndexKey(builder::Iden column) : expr(builder::col(std::move(column))) {}
  template <IdentifierEnum E>
  IndexKey(E column) : expr(builder::col(column)) {}
};

constexpr bool kUnique = true;
constexpr bool kPlain = false;

struct Index {
  std::string name;
  std::vector<IndexKey> keys;
  bool unique = kPlain;
  std::optional<builder::Expr> where = std::nullopt;
  std::vector<builder::Iden> include = {};
};

builder::IndexCreateStatement create_index(const builder::Iden& table, const Index& index);
std::vector<builder::IndexCreateStatement> create_indexes(const builder::Iden& table,
                                                          const std::vector<Index>& indexes);

}  // namespace qv_schema::schema::sql::table
