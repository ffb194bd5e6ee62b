/*
 * Turns table and index rows into builder statements. create_table maps each Column, in order, to
 * a definition with its type, nullability, default, key and check, then adds one restricting
 * foreign key per Reference. create_index maps one Index to a CREATE INDEX, and create_indexes
 * does so for a list, keeping declaration order.
 */
#include "qv_schema/schema/sql/table.h"

#include "qv_schema/schema/sql/columns.h"

namespace qv_schema::schema::sql::table {

builder::TableCreateStatement create_table(const builder::Iden& table, const std::vector<Column>& columns,
                                           const std::vector<Reference>& references) {
  builder::TableCreateStatement statement(table);
  for (const auto& c : columns) {
    builder::ColumnDef def = [&] {
      // Each Type picks one builder shape; IdText and BigInt reuse the shared shapes from
      // columns.h so catalogue identifiers stay alike.
      switch (c.type) {
        case Type::IdText: return id_column(c.name);
        case Type::BigInt: return logical_id_column(c.name);
        case Type::Text: return std::move(builder::ColumnDef(c.name).text());
        case Type::Integer: return std::move(builder::ColumnDef(c.name).integer());
        case Type::Boolean: return std::move(builder::ColumnDef(c.name).boolean());
        case Type::Timestamptz: return std::move(builder::ColumnDef(c.name).timestamp_with_time_zone());
        case Type::Jsonb: return std::move(builder::ColumnDef(c.name).json_binary());
      }
      // Reached only when type holds a value outside the enumerators; the column is then written
      // with no type.
      return builder::ColumnDef(c.name);
    }();
    // A primary key column gets NOT NULL whatever its Null says; Unstated writes neither NULL nor
    // NOT NULL.
    if (c.null == Null::NotNull || c.key == Key::PrimaryKey) def.not_null();
    if (c.null == Null::Null) def.null();
    if (c.default_value) def.default_value(builder::val(*c.default_value));
    if (c.key == Key::PrimaryKey) def.primary_key();
    if (c.key == Key::Unique) def.unique();
    if (c.check) def.check(*c.check);
    statement.column(std::move(def));
  }
  for (const auto& r : references) {
    // Every reference points at the id column of the named table, with no constraint name and
    // RESTRICT on delete and update.
    statement.foreign_key(builder::ForeignKey{std::nullopt,
                                              {r.column},
                                              r.table,
                                              {"id"},
                                              builder::ForeignKeyAction::Restrict,
                                              builder::ForeignKeyAction::Restrict});
  }
  return statement;
}

builder::IndexCreateStatement create_index(const builder::Iden& table, const Index& index) {
  builder::IndexCreateStatement statement;
  statement.name(index.name).table(table);
  if (index.unique) statement.unique();
  // Keys are added in list order, which sets the column order of the index.
  for (const auto& key : index.keys) statement.expression(key.expr);
  for (const auto& column : index.include) statement.include(column);
  if (index.where) statement.where(*index.where);
  return statement;
}

std::vector<builder::IndexCreateStatement> create_indexes(const builder::Iden& table,
                                                          const std::vector<Index>& indexes) {
  std::vector<builder::IndexCreateStatement> out;
  for (const auto& index : indexes) out.push_back(create_index(table, index));
  return out;
}

}  // namespace qv_schema::schema::sql::table
