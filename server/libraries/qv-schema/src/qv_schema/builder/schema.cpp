/*
 * Builds the DDL statements: column definitions, CREATE TABLE, ALTER TABLE, and CREATE and DROP
 * INDEX. Each setter records one setting and returns the object so calls can be chained.
 * Single-valued settings such as type, nullability, default and column check are overwritten by a
 * later call. List settings such as extras, table constraints, alter actions and index keys are
 * appended in call order. The statements are rendered elsewhere; nothing here checks that the
 * recorded settings are consistent.
 */
#include "qv_schema/builder/schema.h"

namespace qv_schema::builder {

ColumnDef& ColumnDef::type(std::string sql_type) {
  type_ = std::move(sql_type);
  return *this;
}

// not_null and null both write the same field, so whichever is called last wins.
ColumnDef& ColumnDef::not_null() {
  nullability_ = Nullability::NotNull;
  return *this;
}

ColumnDef& ColumnDef::null() {
  nullability_ = Nullability::Null;
  return *this;
}

ColumnDef& ColumnDef::default_value(Expr value) {
  default_ = std::move(value);
  return *this;
}

ColumnDef& ColumnDef::primary_key() {
  primary_key_ = true;
  return *this;
}

ColumnDef& ColumnDef::unique() {
  unique_ = true;
  return *this;
}

// A column holds a single check, so a second call replaces the first. TableCreateStatement::check
// appends instead.
ColumnDef& ColumnDef::check(Expr condition) {
  check_ = std::move(condition);
  return *this;
}

// Each clause is raw text, kept in call order alongside the other column settings.
ColumnDef& ColumnDef::extra(std::string clause) {
  extras_.push_back(std::move(clause));
  return *this;
}

TableCreateStatement& TableCreateStatement::if_not_exists() {
  if_not_exists_ = true;
  return *this;
}

TableCreateStatement& TableCreateStatement::column(ColumnDef column) {
  columns_.push_back(std::move(column));
  return *this;
}

// Each call records one group of columns as a single entry, so a composite key is passed as one
// vector, not as repeated calls.
TableCreateStatement& TableCreateStatement::primary_key(std::vector<Iden> columns) {
  primary_keys_.push_back(std::move(columns));
  return *this;
}

TableCreateStatement& TableCreateStatement::unique(std::vector<Iden> columns) {
  uniques_.push_back(std::move(columns));
  return *this;
}

TableCreateStatement& TableCreateStatement::check(Expr condition) {
  checks_.push_back(std::move(condition));
  return *this;
}

TableCreateStatement& TableCreateStatement::foreign_key(ForeignKey key) {
  foreign_keys_.push_back(std::move(key));
  return *this;
}

// Every action goes into one list in call order, so a single ALTER TABLE can combine several
// changes. For example, add_column and then rename_to keeps that order.
TableAlterStatement& TableAlterStatement::add_column(ColumnDef column, bool if_not_exists) {
  actions_.emplace_back(AddColumn{std::move(column), if_not_exists});
  return *this;
}

TableAlterStatement& TableAlterStatement::drop_column(Iden column, bool if_exists) {
  actions_.emplace_back(DropColumn{std::move(column), if_exists});
  return *this;
}

TableAlterStatement& TableAlterStatement::rename_column(Iden from, Iden to) {
  actions_.emplace_back(RenameColumn{std::move(from), std::move(to)});
  return *this;
}

TableAlterStatement& TableAlterStatement::column_type(Iden column, std::string sql_type) {
  actions_.emplace_back(ColumnType{std::move(column), std::move(sql_type)});
  return *this;
}

TableAlterStatement& TableAlterStatement::set_default(Iden column, Expr value) {
  actions_.emplace_back(SetDefault{std::move(column), std::move(value)});
  return *this;
}

TableAlterStatement& TableAlterStatement::drop_default(Iden column) {
  actions_.emplace_back(DropDefault{std::move(column)});
  return *this;
}

TableAlterStatement& TableAlterStatement::set_not_null(Iden column) {
  actions_.emplace_back(SetNotNull{std::move(column)});
  return *this;
}

TableAlterStatement& TableAlterStatement::drop_not_null(Iden column) {
  actions_.emplace_back(DropNotNull{std::move(column)});
  return *this;
}

TableAlterStatement& TableAlterStatement::add_foreign_key(ForeignKey key) {
  actions_.emplace_back(AddForeignKey{std::move(key)});
  return *this;
}

TableAlterStatement& TableAlterStatement::drop_constraint(Iden name, bool if_exists) {
  actions_.emplace_back(DropConstraint{std::move(name), if_exists});
  return *this;
}

TableAlterStatement& TableAlterStatement::rename_to(Iden name) {
  actions_.emplace_back(RenameTo{std::move(name)});
  return *this;
}

IndexCreateStatement& IndexCreateStatement::name(std::string name) {
  name_ = std::move(name);
  return *this;
}

IndexCreateStatement& IndexCreateStatement::table(Iden table) {
  table_ = std::move(table);
  return *this;
}

IndexCreateStatement& IndexCreateStatement::unique() {
  unique_ = true;
  return *this;
}

IndexCreateStatement& IndexCreateStatement::if_not_exists() {
  if_not_exists_ = true;
  return *this;
}

// A plain column is wrapped with col into an expression, so column and expression keys share one
// list and keep the order they were added in.
IndexCreateStatement& IndexCreateStatement::column(Iden column) {
  keys_.push_back(col(std::move(column)));
  return *this;
}

IndexCreateStatement& IndexCreateStatement::expression(Expr key) {
  keys_.push_back(std::move(key));
  return *this;
}

IndexCreateStatement& IndexCreateStatement::include(Iden column) {
  include_.push_back(std::move(column));
  return *this;
}

// Sets the predicate for a partial index; a later call replaces the earlier one.
IndexCreateStatement& IndexCreateStatement::where(Expr predicate) {
  where_ = std::move(predicate);
  return *this;
}

IndexDropStatement& IndexDropStatement::if_exists() {
  if_exists_ = true;
  return *this;
}

}  // namespace qv_schema::builder
