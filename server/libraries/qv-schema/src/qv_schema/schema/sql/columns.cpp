/*
 * Builds the two shared column shapes of the catalogue tables: text with the "C" collation, and
 * bigint, each without constraints.
 */
#include "qv_schema/schema/sql/columns.h"

namespace qv_schema::schema::sql {

builder::ColumnDef id_column(builder::Iden column) {
  builder::ColumnDef def(std::move(column));
  def.text().extra("COLLATE \"C\"");
  return def;
}

builder::ColumnDef logical_id_column(builder::Iden column) {
  builder::ColumnDef def(std::move(column));
  def.big_integer();
  return def;
}

}  // namespace qv_schema::schema::sql
