/*
 * Expands a view definition into CREATE VIEW with security_invoker over the rendered query, and a
 * DROP VIEW IF EXISTS; the view name is written bare.
 */
#include "qv_schema/schema/sql/view.h"

#include <fmt/format.h>

#include "qv_schema/builder/postgres.h"

namespace qv_schema::schema::sql::view {

Derived ViewDef::derived() const {
  return Derived{
      {fmt::format("CREATE VIEW {0} WITH (security_invoker = true) AS {1}", name.name, builder::to_sql(query))},
      {fmt::format("DROP VIEW IF EXISTS {0}", name.name)},
  };
}

}  // namespace qv_schema::schema::sql::view
