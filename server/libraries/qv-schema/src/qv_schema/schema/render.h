#pragma once
#include <cstdint>
#include <string>

#include "qv_schema/builder/query.h"
#include "qv_schema/builder/schema.h"
#include "qv_schema/identifier.h"

// Rendering of built statements into catalogue scripts, and the expressions the
// catalogue's views share.
namespace qv_schema::schema::render {

std::string render_schema(builder::TableCreateStatement statement);
std::string render_schema(builder::TableAlterStatement statement);
std::string render_schema(builder::IndexCreateStatement statement);
std::string render_schema(builder::IndexDropStatement statement);

// Every value written inline as a SQL literal.
std::string render_query(builder::InsertStatement statement);
std::string render_query(builder::UpdateStatement statement);
std::string render_query(builder::DeleteStatement statement);
std::string render_query(builder::SelectStatement statement);

// The statement that records the schema version; every migration step ends with it.
std::string update_db_version(std::uint64_t version);

// COALESCE(q.name, '[' || t.id || ']'): a referenced row's name, or the raw id
// in square brackets when there is no name. Names are written bare.
builder::Expr name_or_id(const builder::Iden& qualifier, const builder::Iden& name_column,
                         const builder::Iden& id_qualifier, const builder::Iden& id_column);

// The same with the id column qualified by the table of its enumeration.
template <IdentifierEnum E>
builder::Expr name_or_id(const builder::Iden& qualifier, const builder::Iden& name_column, E id_column) {
  return name_or_id(qualifier, name_column, builder::Iden(E::Table), builder::Iden(id_column));
}

// Run counts per status over a subquery aliased inner_fr, as a JSON object.
builder::Expr json_object_agg();

}  // namespace qv_schema::schema::render
