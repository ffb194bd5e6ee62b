#pragma once
#include <ostream>
#include <string>
#include <string_view>

#include "qv_schema/builder/expr.h"
#include "qv_schema/builder/query.h"
#include "qv_schema/builder/schema.h"

// Rendering in PostgreSQL's dialect. Identifiers are always double-quoted with
// embedded quotes doubled. Values are written either inline as SQL literals
// (scripts, DDL) or as bound parameters $1, $2, ... in order of appearance.
namespace qv_schema::builder {

// A statement as text plus the values of its parameters.
struct Rendered {
  std::string sql;
  Values values;
};

std::string quote_identifier(std::string_view name);
// Each name quoted, joined by ", ".
std::string quote_identifiers(const std::vector<Iden>& names);
// A string literal no value can end early: quotes doubled, and when the value
// holds a backslash the escape-string form E'...' with backslashes doubled, so
// the text means the same whatever standard_conforming_strings says.
std::string quote_literal(std::string_view text);
// A value as an inline SQL literal.
std::string literal(const Value& value);
// Writes the literal; for diagnostics.
std::ostream& operator<<(std::ostream& out, const Value& value);

// Values inline.
std::string to_sql(const Expr& expr);
std::string to_sql(const SelectStatement& statement);
std::string to_sql(const InsertStatement& statement);
std::string to_sql(const UpdateStatement& statement);
std::string to_sql(const DeleteStatement& statement);
std::string to_sql(const TableCreateStatement& statement);
std::string to_sql(const TableAlterStatement& statement);
std::string to_sql(const IndexCreateStatement& statement);
std::string to_sql(const IndexDropStatement& statement);

// Values as parameters.
Rendered to_sql_with_values(const Expr& expr);
Rendered to_sql_with_values(const SelectStatement& statement);
Rendered to_sql_with_values(const InsertStatement& statement);
Rendered to_sql_with_values(const UpdateStatement& statement);
Rendered to_sql_with_values(const DeleteStatement& statement);

}  // namespace qv_schema::builder
