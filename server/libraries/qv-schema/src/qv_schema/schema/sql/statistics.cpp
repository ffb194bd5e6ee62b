/*
 * Expands an extended statistics definition into CREATE STATISTICS (ndistinct) over the quoted
 * columns of the table, and a DROP STATISTICS IF EXISTS under the same quoted name.
 */
#include "qv_schema/schema/sql/statistics.h"

#include <fmt/format.h>

#include "qv_schema/builder/postgres.h"

namespace qv_schema::schema::sql::statistics {

Derived StatisticsDef::derived() const {
  std::string quoted_name = builder::quote_identifier(name);
  return Derived{
      {fmt::format("CREATE STATISTICS {0} (ndistinct) ON {1} FROM {2}", quoted_name,
                   builder::quote_identifiers(columns), builder::quote_identifier(table.name))},
      {fmt::format("DROP STATISTICS IF EXISTS {0}", quoted_name)},
  };
}

}  // namespace qv_schema::schema::sql::statistics
