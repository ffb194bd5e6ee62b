// Every registered projection read from the installed catalogue: its table or
// view and each of its columns exist.
#include <gtest/gtest.h>

#include "catalogue_fixture.h"
#include "qn_objects/dao_registry/registry.h"
#include "qv_schema/builder/postgres.h"

using namespace qv_test;
using qn_objects::dao_registry::DaoProjection;
using qn_objects::dao_registry::registered_daos;
namespace b = qv_schema::builder;

namespace {

class Projections : public InstalledCatalogue {};

}  // namespace

TEST_F(Projections, SelectEveryColumnFromEverySource) {
  ASSERT_EQ(registered_daos().size(), 52u);
  for (const auto& dao : registered_daos()) {
    DaoProjection projection = dao.projection();
    b::SelectStatement select;
    for (const auto& column : projection.columns) select.column(b::col(column));
    select.from(b::table(projection.table));
    std::string sql = b::to_sql(select);
    auto result = db().query(sql);
    ASSERT_TRUE(result.ok()) << sql << "\n" << result.error().to_string();
    EXPECT_EQ(result.value().columns(), static_cast<int>(projection.columns.size())) << sql;
  }
}

// An object reading a stored table is project-scoped exactly when the table
// confines its rows to the connection's project.
TEST_F(Projections, ScopedExactlyWhenTheirTableHasRowLevelSecurity) {
  int tables = 0;
  for (const auto& dao : registered_daos()) {
    DaoProjection projection = dao.projection();
    auto kind = column_of(db(),
                          "SELECT c.relkind::text || ':' || c.relforcerowsecurity::text FROM pg_class c "
                          "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = $2",
                          {schema(), projection.table});
    ASSERT_EQ(kind.size(), 1u) << projection.table;
    if (kind.front().starts_with("v:")) continue;
    ++tables;
    EXPECT_EQ(kind.front(), projection.scoped ? "r:true" : "r:false") << projection.table;
  }
  EXPECT_EQ(tables, 24);
}
