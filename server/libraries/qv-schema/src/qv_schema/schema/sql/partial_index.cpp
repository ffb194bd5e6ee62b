/*
 * Expands a partial index definition into one CREATE INDEX ... WHERE statement and a DROP INDEX IF
 * EXISTS that can run when the index is absent.
 */
#include "qv_schema/schema/sql/partial_index.h"

#include <fmt/format.h>

#include "qv_schema/builder/postgres.h"

namespace qv_schema::schema::sql::partial_index {

Derived PartialIndexDef::derived() const {
  // The name is quoted once and used by both statements, so create and drop always name the same
  // index.
  std::string quoted_name = builder::quote_identifier(name);
  return Derived{
      {fmt::format("CREATE INDEX {0} ON {1} ({2}) WHERE {3}", quoted_name, builder::quote_identifier(table.name),
                   builder::quote_identifiers(columns), predicate)},
      {fmt::format("DROP INDEX IF EXISTS {0}", quoted_name)},
  };
}

}  // namespace qv_schema::schema::sql::partial_index
