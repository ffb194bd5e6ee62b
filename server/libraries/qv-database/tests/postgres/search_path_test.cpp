// Functions planted where a superuser administrator's statements would look
// for a built-in: by the owner role in the home schema, or by a database owner
// in a schema that the database's own search path names. Each plant makes its
// planter a superuser when a superuser calls it; provisioning, preflight and
// upgrade must call none of them and still succeed.
#include <gtest/gtest.h>

#include "component_fixture.h"
#include "qv_database/components/apiserver.h"

using namespace qv_test;
using namespace qv_database;
using namespace qv_database::components;

namespace {

enum class Planter { Owner, DatabaseOwner };
enum class Step { Provision, Preflight, Upgrade };

struct Plant {
  std::string name;
  Planter planter;
  Step step;
  // Run as the planter; {schema} is where the plant goes, {planter} the
  // planter's role, {database} the database.
  std::vector<std::string> sql;
};

// A function under a built-in's name that makes {planter} a superuser when a
// superuser calls it, then does what the built-in does.
std::string trap(const std::string& signature, const std::string& returns, const std::string& body) {
  return "CREATE FUNCTION {schema}." + signature + " RETURNS " + returns +
         " LANGUAGE plpgsql AS $f$ BEGIN IF (SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user) "
         "THEN EXECUTE 'ALTER ROLE {planter} SUPERUSER'; END IF; RETURN " +
         body + "; END $f$";
}

const std::string kHasRole =
    trap("pg_has_role(text, text, text)", "boolean", "pg_catalog.pg_has_role($1::name, $2::name, $3)");

const Plant kPlants[] = {
    {"OwnerCapturesProvisioningThroughThePoolsSearchPath", Planter::Owner, Step::Provision, {kHasRole}},
    {"OwnerCapturesTheUpgradeBeforeItActsAsTheOwner",
     Planter::Owner,
     Step::Upgrade,
     {trap("format(text, text, name)", "text", "pg_catalog.format($1, $2, $3)")}},
    {"DatabaseOwnerCapturesProvisioningThroughTheDatabasesSearchPath",
     Planter::DatabaseOwner,
     Step::Provision,
     {"CREATE SCHEMA {schema}", kHasRole, "ALTER DATABASE \"{database}\" SET search_path = {schema}, public"}},
    // Ahead of pg_catalog, a plant wins even with the built-in's own signature.
    {"DatabaseOwnerCapturesPreflightAheadOfPgCatalog",
     Planter::DatabaseOwner,
     Step::Preflight,
     {"CREATE SCHEMA {schema}",
      trap("has_schema_privilege(name, text, text)", "boolean", "pg_catalog.has_schema_privilege($1, $2, $3)"),
      "ALTER DATABASE \"{database}\" SET search_path = {schema}, pg_catalog"}},
};

void PrintTo(const Plant& plant, std::ostream* out) { *out << plant.name; }

class SearchPathCapture : public ComponentTest, public ::testing::WithParamInterface<Plant> {
 protected:
  void TearDown() override {
    // The database goes first: its owner is one of the test's roles.
    if (!database_.empty()) must(su(), fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", database_));
    ComponentTest::TearDown();
  }

  std::string database_;
};

}  // namespace

TEST_P(SearchPathCapture, NoPlantRunsAsTheAdministrator) {
  const auto& plant = GetParam();
  std::string admin_conninfo = conninfo_of("postgres");
  std::string planter = owner();
  std::string planter_conninfo = conninfo_of(owner());
  std::string where = app();
  if (plant.planter == Planter::DatabaseOwner) {
    database_ = schema() + "_db";
    planter = schema() + "_dbowner";
    where = "trap";
    must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN", planter));
    must(su(), fmt::format("CREATE DATABASE \"{}\" OWNER \"{}\"", database_, planter));
    // Plain connection strings: the database's settings decide their path.
    admin_conninfo = fmt::format("{} dbname={} user=postgres", server(), database_);
    planter_conninfo = fmt::format("{} dbname={} user={}", server(), database_, planter);
  }
  // A fresh pool for each stage: a database's settings reach new connections only.
  auto admin_pool = [&] {
    return AdminPool(pool::Pool::create({admin_conninfo, 2, std::chrono::milliseconds(10000)}), config::Schema(app()),
                     roles());
  };
  // The owner plants once it exists; the database owner's plant is there before anything.
  if (plant.planter == Planter::Owner || plant.step != Step::Provision) {
    auto admin = admin_pool();
    ASSERT_TRUE(ApiserverComponent().provision(admin, request("First-Secret")).ok());
    if (plant.step == Step::Upgrade) install(admin);
  }
  {
    auto c = connect_or_fail(planter_conninfo);
    for (const auto& text : plant.sql) {
      must(c, fmt::format(fmt::runtime(text), fmt::arg("schema", where), fmt::arg("planter", planter),
                          fmt::arg("database", database_)));
    }
  }

  auto admin = admin_pool();
  Result<void> done;
  switch (plant.step) {
    case Step::Provision: done = ApiserverComponent().provision(admin, request("Second-Secret")); break;
    case Step::Preflight: done = ApiserverComponent().preflight(admin); break;
    case Step::Upgrade: {
      auto transaction = UpgradeTransaction::begin(admin);
      ASSERT_TRUE(transaction.ok()) << transaction.error().to_string();
      done = ApiserverComponent().upgrade(*transaction);
      if (done.ok()) done = transaction->commit();
      break;
    }
  }
  EXPECT_TRUE(done.ok()) << done.error().to_string();
  EXPECT_EQ(scalar(su(), "SELECT rolsuper FROM pg_roles WHERE rolname = $1", {planter}), "f");
  EXPECT_EQ(scalar(su(), "SELECT rolsuper FROM pg_roles WHERE rolname = $1", {owner()}), "f");
}

INSTANTIATE_TEST_SUITE_P(Plants, SearchPathCapture, ::testing::ValuesIn(kPlants),
                         [](const auto& info) { return info.param.name; });
