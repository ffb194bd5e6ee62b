// A version-4 catalogue holding data, upgraded to today's by the apiserver
// component on the test server, with an administrator that is no superuser.
#include <gtest/gtest.h>

#include "catalogue_contents.h"
#include "component_fixture.h"
#include "qv_schema/schema/archive/v4.h"
#include "qv_schema/schema/catalogue/current.h"
#include "version4_data.h"

using namespace qv_test;
using namespace qv_database::components;
namespace schema = qv_schema::schema;

namespace {

class Version4Upgrade : public ComponentTest {
 protected:
  void TearDown() override {
    if (!fresh_.empty()) (void)su().query(fmt::format("DROP SCHEMA IF EXISTS \"{}\" CASCADE", fresh_));
    ComponentTest::TearDown();
  }

  // A connection of the schema's owner role, in the app schema.
  Connection as_owner() {
    auto c = connect_or_fail(conninfo_of("postgres", "-ctimezone=UTC"));
    must(c, fmt::format("SET ROLE \"{}\"", owner()));
    return c;
  }

  // The dump of today's catalogue installed in a schema of its own.
  SchemaDump fresh_dump() {
    fresh_ = schema() + "_fresh";
    must(su(), fmt::format("CREATE SCHEMA \"{}\"", fresh_));
    auto c = connect_or_fail(fmt::format("{} options='-csearch_path={}'", server(), fresh_));
    install_catalogue(c, schema::catalogue::source());
    return schema_dump(server(), fresh_);
  }

 private:
  std::string fresh_;
};

}  // namespace

TEST_F(Version4Upgrade, TheComponentTakesAVersion4CatalogueThroughEveryStep) {
  auto admin = provisioned(make_admin(false));
  auto owner = as_owner();
  install_catalogue(owner, schema::archive::v4::source(), version4::data());
  auto counts = row_counts(owner);

  AllEvents events;
  install(admin);  // begins the upgrade transaction, upgrades and commits

  EXPECT_EQ(db_version(owner), "13");
  std::vector<std::string> applied;
  for (const auto& line : events.starting("INFO qv_database::components::upgrade Schema delta applied")) {
    applied.push_back(line.substr(line.find("target=")));
  }
  ASSERT_EQ(applied.size(), 9u);
  for (std::size_t i = 0; i < applied.size(); ++i)
    EXPECT_TRUE(applied[i].starts_with(fmt::format("target={} ", i + 5)));
  expect_same_schema(schema_dump(server(), app()), fresh_dump());

  EXPECT_EQ(row_counts(owner), version4::upgraded_counts(counts));
  // The tables the steps created are granted to the roles like the others.
  for (const auto& role : {in_project(), across()}) {
    for (const auto* table : {"metrics_facts", "service_tokens"}) {
      EXPECT_EQ(scalar(su(), "SELECT has_table_privilege($1, $2, 'SELECT, INSERT, UPDATE, DELETE')",
                       {role, app() + "." + table}),
                "t")
          << role << " " << table;
    }
  }
}
