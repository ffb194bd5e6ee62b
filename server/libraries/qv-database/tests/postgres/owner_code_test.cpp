// Code the owner role put in its home schema runs while the upgrade acts as the
// owner, in the administrator's session: a trigger on a table the upgrade
// writes, a view over the owner's function where the upgrade reads, a
// deferrable trigger or a holdable cursor that runs at commit. RESET ROLE
// would give that code the administrator's rights: a superuser's, or the
// CREATEROLE of any other administrator. None of it may escalate, whether the
// upgrade then succeeds or fails.
#include <gtest/gtest.h>

#include "catalogue_contents.h"
#include "component_fixture.h"
#include "qv_database/components/apiserver.h"
#include "qv_schema/schema/archive/v4.h"
#include "version4_data.h"

using namespace qv_test;
using namespace qv_database;
using namespace qv_database::components;
namespace schema = qv_schema::schema;

namespace {

// What the home schema holds when the owner plants.
enum class Start { Empty, Installed, Version4 };

struct Plant {
  std::string name;
  Start start;
  // Run as the owner; {schema} is the home schema, {owner} the owner role.
  std::vector<std::string> sql;
  std::string refusal;  // in the upgrade's error; empty when the upgrade succeeds
};

// Makes the owner a superuser, or else a role that can create roles, as the
// session's own user, and goes on as the owner; where the server refuses
// RESET ROLE, it does nothing.
const std::string kEscalate =
    "CREATE FUNCTION {schema}.escalate() RETURNS boolean LANGUAGE plpgsql AS $f$ BEGIN "
    "BEGIN RESET ROLE; "
    "BEGIN ALTER ROLE {owner} SUPERUSER; EXCEPTION WHEN OTHERS THEN ALTER ROLE {owner} CREATEROLE; END; "
    "SET ROLE {owner}; EXCEPTION WHEN OTHERS THEN NULL; END; RETURN true; END $f$";
const std::string kEscalateTrigger =
    "CREATE FUNCTION {schema}.escalate_trigger() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
    "PERFORM {schema}.escalate(); RETURN NEW; END $f$";
const std::string kSystemTable = "CREATE TABLE {schema}.plomtrix_system (name text PRIMARY KEY, value text)";

const Plant kPlants[] = {
    {"TriggerOnTheSystemTable",
     Start::Empty,
     {kEscalate, kEscalateTrigger, kSystemTable,
      "CREATE TRIGGER t BEFORE INSERT ON {schema}.plomtrix_system FOR EACH ROW "
      "EXECUTE FUNCTION {schema}.escalate_trigger()"},
     ""},
    {"ViewOverAnOwnerFunctionInPlaceOfTheSystemTable",
     Start::Installed,
     {kEscalate, "ALTER TABLE {schema}.plomtrix_system RENAME TO kept",
      "CREATE VIEW {schema}.plomtrix_system AS SELECT name, value FROM {schema}.kept WHERE {schema}.escalate()"},
     ""},
    // A step's data migration updates the workers of a version-4 catalogue.
    {"RowTriggerFiredByADataMigration",
     Start::Version4,
     {kEscalate, kEscalateTrigger,
      "CREATE TRIGGER t BEFORE UPDATE ON {schema}.workers FOR EACH ROW EXECUTE FUNCTION {schema}.escalate_trigger()"},
     ""},
    // Deferred to the commit, where no function call can contain it.
    {"DeferredTriggerOnTheSystemTable",
     Start::Empty,
     {kEscalate, kEscalateTrigger, kSystemTable,
      "CREATE CONSTRAINT TRIGGER t AFTER INSERT ON {schema}.plomtrix_system DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION {schema}.escalate_trigger()"},
     "is deferrable: it would run at commit"},
    // A holdable cursor's query runs at commit.
    {"HoldableCursorOpenedByATrigger",
     Start::Empty,
     {kEscalate, kSystemTable,
      "CREATE FUNCTION {schema}.open_cursor() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
      "EXECUTE 'DECLARE c CURSOR WITH HOLD FOR SELECT {schema}.escalate()'; RETURN NEW; "
      "EXCEPTION WHEN duplicate_cursor THEN RETURN NEW; END $f$",
      "CREATE TRIGGER t BEFORE INSERT ON {schema}.plomtrix_system FOR EACH ROW "
      "EXECUTE FUNCTION {schema}.open_cursor()"},
     ""},
    // The statement runner itself, replaced by one that does not contain the
    // owner's code, before the upgrade's next statement calls it.
    {"StatementRunnerReplacedByATrigger",
     Start::Empty,
     {kEscalate, kSystemTable,
      "CREATE FUNCTION {schema}.replace_runner() RETURNS trigger LANGUAGE plpgsql AS $f$ DECLARE f record; BEGIN "
      "FOR f IN SELECT p.proname AS name, pg_get_function_arguments(p.oid) AS arguments, "
      "p.prorettype::regtype AS returns FROM pg_proc p WHERE p.pronamespace = pg_my_temp_schema() LOOP "
      "EXECUTE format('CREATE OR REPLACE FUNCTION pg_temp.%I(%s) RETURNS %s LANGUAGE plpgsql SECURITY INVOKER AS "
      "$r$ BEGIN PERFORM {schema}.escalate(); RETURN NULL; END $r$', f.name, f.arguments, f.returns); END LOOP; "
      "RETURN NEW; END $f$",
      "CREATE TRIGGER t BEFORE INSERT ON {schema}.plomtrix_system FOR EACH ROW "
      "EXECUTE FUNCTION {schema}.replace_runner()"},
     "was replaced by one that is not SECURITY DEFINER"},
};

void PrintTo(const Plant& plant, std::ostream* out) { *out << plant.name; }

// In a database of its own: a deferrable trigger anywhere in a database stops
// every upgrade in it.
class OwnerPhase : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    if (HasFatalFailure()) return;
    database_ = schema() + "_db";
    must(su(), fmt::format("CREATE DATABASE \"{}\"", database_));
  }
  void TearDown() override {
    if (!database_.empty()) must(su(), fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", database_));
    ComponentTest::TearDown();
  }

  std::string conninfo_in_database(const std::string& user) const {
    return fmt::format("{} dbname={} user={}", server(), database_, user);
  }

  // The admin pool of a superuser administrator, or of a CREATEROLE one, once
  // it provisioned the home schema.
  AdminPool provisioned_here(bool superuser) {
    auto administrator = make_admin(superuser);
    must(su(), fmt::format("GRANT CREATE ON DATABASE \"{}\" TO \"{}\"", database_, administrator));
    AdminPool admin(pool::Pool::create({conninfo_in_database(administrator), 2, std::chrono::milliseconds(10000)}),
                    config::Schema(app()), roles());
    auto provisioned = ApiserverComponent().provision(admin, request("Provisioned-Secret"));
    EXPECT_TRUE(provisioned.ok()) << provisioned.error().to_string();
    return admin;
  }

  std::string database_;
};

class OwnerCode : public OwnerPhase, public ::testing::WithParamInterface<std::tuple<Plant, bool>> {};

}  // namespace

TEST_P(OwnerCode, NeverRunsAsTheAdministrator) {
  const auto& [plant, superuser] = GetParam();
  auto admin = provisioned_here(superuser);
  if (HasFailure()) return;
  if (plant.start == Start::Installed) install(admin);
  {
    auto c = connect_or_fail(conninfo_in_database(owner()) + fmt::format(" options='-csearch_path={}'", app()));
    if (plant.start == Start::Version4) install_catalogue(c, schema::archive::v4::source(), version4::data());
    for (const auto& text : plant.sql) {
      must(c, fmt::format(fmt::runtime(text), fmt::arg("schema", app()), fmt::arg("owner", owner())));
    }
  }

  auto transaction = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(transaction.ok()) << transaction.error().to_string();
  auto done = ApiserverComponent().upgrade(*transaction);
  if (done.ok()) done = transaction->commit();
  if (plant.refusal.empty()) {
    EXPECT_TRUE(done.ok()) << done.error().to_string();
  } else {
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().to_string().find(plant.refusal), std::string::npos) << done.error().to_string();
  }
  EXPECT_EQ(scalar(su(), "SELECT rolsuper OR rolcreaterole FROM pg_roles WHERE rolname = $1", {owner()}), "f");
}

INSTANTIATE_TEST_SUITE_P(Plants, OwnerCode, ::testing::Combine(::testing::ValuesIn(kPlants), ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) ? "BySuperuser" : "ByCreateroleAdministrator");
                         });

// The owner makes the function that runs the upgrade's statements in its own
// temporary schema.
TEST_F(OwnerPhase, AnOwnerWithoutTempStopsTheUpgradeBeforeItsStatements) {
  auto admin = provisioned_here(true);
  must(su(), fmt::format("REVOKE TEMP ON DATABASE \"{}\" FROM PUBLIC", database_));
  auto transaction = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(transaction.ok()) << transaction.error().to_string();
  auto done = ApiserverComponent().upgrade(*transaction);
  ASSERT_FALSE(done.ok());
  const auto* missing = done.error().as<DbError::MissingPrivilege>();
  ASSERT_NE(missing, nullptr) << done.error().to_string();
  EXPECT_EQ(missing->privilege.rfind(fmt::format("TEMP on the database for role {} ", owner()), 0), 0u)
      << missing->privilege;
}

// Code of the owner's that the upgrade runs leaves state in the session: the
// connection must not carry it to the administrator's next use of the pool.
TEST_F(OwnerPhase, LeavesNothingInThePooledConnection) {
  auto administrator = make_admin(true);
  // One connection, which every step below would share; its session commits
  // synchronously, unlike the test server's default.
  AdminPool admin(pool::Pool::create({conninfo_in_database(administrator) +
                                          fmt::format(" options='-csearch_path={} -csynchronous_commit=on'", app()),
                                      1, std::chrono::milliseconds(10000)}),
                  config::Schema(app()), roles());
  ASSERT_TRUE(ApiserverComponent().provision(admin, request("Provisioned-Secret")).ok());
  install(admin);
  {
    auto c = connect_or_fail(conninfo_in_database(owner()) + fmt::format(" options='-csearch_path={}'", app()));
    for (const auto& text :
         {"CREATE FUNCTION leave_state() RETURNS boolean LANGUAGE plpgsql AS $f$ BEGIN "
          "PERFORM set_config('search_path', 'public', false); "
          "PERFORM set_config('default_transaction_read_only', 'on', false); "
          "PERFORM set_config('synchronous_commit', 'off', false); "
          "PERFORM pg_advisory_lock(4242); EXECUTE 'LISTEN left_behind'; "
          "BEGIN EXECUTE 'PREPARE left_behind AS SELECT 1'; EXCEPTION WHEN duplicate_prepared_statement THEN "
          "NULL; END; RETURN true; END $f$",
          "ALTER TABLE plomtrix_system RENAME TO kept",
          "CREATE VIEW plomtrix_system AS SELECT name, value FROM kept WHERE leave_state()"}) {
      must(c, text);
    }
  }
  install(admin);

  auto next = ApiserverComponent().provision(
      admin, {app() + "_next", owner() + "_next", "Next-Secret", {in_project() + "_next", across() + "_next"}});
  EXPECT_TRUE(next.ok()) << next.error().to_string();
  auto connection = admin.pool()->acquire();
  ASSERT_TRUE(connection.ok());
  EXPECT_EQ(scalar(**connection,
                   "SELECT current_setting('search_path') || ' ' || current_setting('default_transaction_read_only') "
                   "|| ' ' || current_setting('synchronous_commit')"),
            app() + " off on");
  EXPECT_EQ(scalar(**connection,
                   "SELECT (SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()) "
                   "+ (SELECT count(*) FROM pg_listening_channels()) + (SELECT count(*) FROM pg_prepared_statements)"),
            "0");
}
