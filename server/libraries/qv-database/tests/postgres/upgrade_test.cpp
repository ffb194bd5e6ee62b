// Upgrades of a component schema on the test server: install, up to date,
// newer, migration steps, the upgrade lock and the privilege grants.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "catalogue_contents.h"
#include "component_fixture.h"
#include "qv_schema/schema/catalogue/current.h"
#include "qv_testing/env.h"

using namespace qv_test;
using namespace qv_database;
using namespace qv_database::components;
namespace schema = qv_schema::schema;

namespace {

// A small catalogue: one table, one view, a seed, and a step into each
// version that adds a table and a column. Its view's second create script
// fails unless db_version is absent or already the source's version.
class StubSource : public schema::SchemaSource {
 public:
  // version_ is both the version reported and the value the view's guard script compares against;
  // failing_ is one extra statement for the step into version_ alone, and an empty text means
  // none.
  explicit StubSource(std::uint64_t version, std::string failing_step_text = "")
      : version_(version), failing_(std::move(failing_step_text)) {}
  std::uint64_t current_version() const override { return version_; }
  std::vector<std::string> tables() const override { return {"CREATE TABLE items (id integer PRIMARY KEY)"}; }
  std::vector<schema::Derived> triggers() const override { return {}; }
  std::vector<schema::Derived> views() const override {
    // The view has two create scripts and one drop. In an upgrade from 11 to 13 the guard script
    // passes only if the rebuild runs after db_version reads 13, so a rebuild while the row still
    // holds 11 raises and fails the upgrade.
    return {{{"CREATE VIEW items_view AS SELECT id FROM items",
              fmt::format("DO $$ BEGIN IF EXISTS (SELECT FROM plomtrix_system WHERE name = 'db_version' AND value "
                          "<> '{}') THEN RAISE EXCEPTION 'rebuilt before the version was recorded'; END IF; END $$",
                          version_)},
             {"DROP VIEW IF EXISTS items_view"}}};
  }
  std::vector<schema::Derived> indexes() const override { return {}; }
  std::vector<schema::Derived> statistics() const override { return {}; }
  std::vector<std::string> seeds() const override { return {"INSERT INTO items VALUES (1)"}; }
  std::vector<std::string> rls() const override { return {}; }
  // Each step into version N creates step_N, adds column cN to items and retires the view
  // retired_N. With StubSource(13, text), the step into 12 has two statements and the step into 13
  // has three, the last being text.
  schema::Delta delta(std::uint64_t version) const override {
    schema::Delta step;
    step.up = {fmt::format("CREATE TABLE step_{} (id integer)", version),
               fmt::format("ALTER TABLE items ADD COLUMN c{} integer", version)};
    if (!failing_.empty() && version == version_) step.up.push_back(failing_);
    step.retired = {fmt::format("DROP VIEW IF EXISTS retired_{}", version)};
    return step;
  }

 private:
  std::uint64_t version_;
  std::string failing_;
};

class Upgrade : public ComponentTest {
 protected:
  // Reads through the superuser with the schema qualified, so it depends on no search path; max
  // with coalesce yields 'none' when no db_version row exists instead of an empty result.
  std::string db_version() {
    return scalar(su(), fmt::format("SELECT coalesce(max(value), 'none') FROM \"{}\".plomtrix_system "
                                    "WHERE name = 'db_version'",
                                    app()));
  }

  // Every right on every table of the app schema, and usage of the schema.
  bool role_can_use_everything(const std::string& role) {
    // Only ordinary tables (relkind r) are checked, not views. With no such table bool_and gives
    // null, the row is not true, and the result is false.
    return scalar(su(),
                  "SELECT has_schema_privilege($1, $2, 'USAGE') AND bool_and(has_table_privilege($1, c.oid, p)) "
                  "FROM pg_class c CROSS JOIN unnest(ARRAY['SELECT', 'INSERT', 'UPDATE', 'DELETE']) p "
                  "WHERE c.relnamespace = $2::regnamespace AND c.relkind = 'r'",
                  {role, app()}) == "t";
  }

  // The roles that hold the app schema's relations, routines and statistics.
  std::vector<std::string> holders() {
    // UNION ALL gathers the owner of every class, routine and extended statistic in the schema;
    // DISTINCT and ORDER BY 1 leave a sorted list with each holder once, so a fully handed-over
    // schema yields exactly the owner.
    return column_of(su(),
                     "SELECT DISTINCT holder::regrole::text FROM ("
                     "SELECT relowner FROM pg_class WHERE relnamespace = $1::regnamespace UNION ALL "
                     "SELECT proowner FROM pg_proc WHERE pronamespace = $1::regnamespace UNION ALL "
                     "SELECT stxowner FROM pg_statistic_ext WHERE stxnamespace = $1::regnamespace) o(holder) "
                     "ORDER BY 1",
                     {app()});
  }

  // A schema as a version-11 catalogue of the stub left it.
  void at_version_11() {
    // Unqualified names land in the app schema through this connection, as the later reads of
    // plomtrix_system and items there confirm. items_view differs from the stub's view, so only a
    // rebuild gives it the stub's body, and retired_12 and retired_13 are what the stub's steps
    // drop.
    auto c = connect_or_fail(conninfo_of("postgres"));
    for (const auto* text : {"CREATE TABLE plomtrix_system (name text NOT NULL PRIMARY KEY, value text NULL)",
                             "INSERT INTO plomtrix_system VALUES ('db_version', '11')",
                             "CREATE TABLE items (id integer PRIMARY KEY)", "CREATE VIEW items_view AS SELECT 1",
                             "CREATE VIEW retired_12 AS SELECT 1", "CREATE VIEW retired_13 AS SELECT 1"}) {
      must(c, text);
    }
  }

  static std::vector<std::string> without_elapsed(std::vector<std::string> lines) {
    // find returns npos when the field is absent, and substr(0, npos) keeps the whole line;
    // otherwise the line is cut just before the timing, e.g. "Schema installed schema=s version=13
    // elapsed_ms=4" becomes "Schema installed schema=s version=13".
    for (auto& line : lines) line = line.substr(0, line.find(" elapsed_ms="));
    return lines;
  }

  static std::vector<std::string> batch_sql(AllEvents& events) {
    std::vector<std::string> out;
    for (const auto& line : events.starting("DEBUG qv_database::connection Executing batch statement")) {
      // 5 is the length of " sql=", so each entry is the statement text that follows it.
      out.push_back(line.substr(line.find(" sql=") + 5));
    }
    return out;
  }
};

}  // namespace

TEST_F(Upgrade, AFreshSchemaGetsTheCatalogueAndItsGrantsThenIsUpToDate) {
  auto admin = provisioned(make_admin(false));
  // The value is only compared and searched for below; the install reads it from the environment
  // variable set next.
  const std::string operator_hash = "$argon2id$v=19$m=19456,t=2,p=1$b3BlcmF0b3JzYWx0$b3BlcmF0b3JoYXNo";
  ScopedEnv env;
  env.set("QV_ADMIN_PASSWORD_HASH", operator_hash);
  AllEvents events;
  install(admin);
  // the seeded administrator has the operator's hash, through the setting,
  // which no event shows
  EXPECT_EQ(scalar(su(), fmt::format("SELECT password_hash FROM \"{}\".users WHERE name = 'admin'", app())),
            operator_hash);
  // Each logged line is searched for the hash's final segment, so neither the full hash nor that
  // part of it is logged.
  for (const auto& line : events.lines()) EXPECT_EQ(line.find("b3BlcmF0b3JoYXNo"), std::string::npos) << line;

  const auto target = "INFO qv_database::components::upgrade ";
  // The statements= count in the install event equals the length of the install script built from
  // the same catalogue source.
  auto script_size = schema::install_script(schema::catalogue::source()).size();
  EXPECT_EQ(without_elapsed(events.starting(target)),
            (std::vector<std::string>{
                fmt::format("{}No existing schema found, installing it schema={} version=13 statements={}", target,
                            app(), script_size),
                fmt::format("{}Schema installed schema={} version=13", target, app())}));
  // Exactly one grant event, naming both RLS roles.
  EXPECT_EQ(events.starting("DEBUG qv_database::components::upgrade Granted RLS role privileges"),
            (std::vector<std::string>{fmt::format("DEBUG qv_database::components::upgrade Granted RLS role "
                                                  "privileges in_project={} across_projects={}",
                                                  in_project(), across())}));
  EXPECT_EQ(db_version(), "13");
  EXPECT_EQ(
      scalar(su(), fmt::format("SELECT value FROM \"{}\".plomtrix_system WHERE name = 'plomtrix_version'", app())),
      "2");
  EXPECT_TRUE(role_can_use_everything(in_project()));
  EXPECT_TRUE(role_can_use_everything(across()));

  // Everything belongs to the owner role, not to the administrator, and
  // tables the owner creates later are granted too.
  EXPECT_EQ(holders(), (std::vector<std::string>{owner()}));
  auto later = connect_or_fail(conninfo_of(schema() + "_admin"));
  must(later, fmt::format("SET ROLE \"{}\"", owner()));
  must(later, "CREATE TABLE later_table (id integer)");
  EXPECT_TRUE(role_can_use_everything(in_project()));

  // A second upgrade of the now current schema plans UpToDate{13}, logs only the up-to-date line,
  // and still grants once, so grants run on every upgrade and not only on install.
  auto again = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(again.ok());
  AllEvents second;
  auto upgraded = ApiserverComponent().upgrade(*again);
  ASSERT_TRUE(upgraded.ok()) << upgraded.error().to_string();
  EXPECT_EQ(again->action(), UpgradeAction{UpgradeAction::UpToDate{13}});
  EXPECT_EQ(second.starting(target),
            (std::vector<std::string>{fmt::format("{}Schema is up to date schema={} version=13", target, app())}));
  EXPECT_EQ(second.starting("DEBUG qv_database::components::upgrade Granted").size(), 1u);
  ASSERT_TRUE(again->commit().ok());
}

TEST_F(Upgrade, ANewerDatabaseFailsBeforeAnyGrant) {
  auto admin = provisioned("postgres");
  must(su(),
       fmt::format("CREATE TABLE \"{}\".plomtrix_system (name text NOT NULL PRIMARY KEY, value text NULL)", app()));
  // A recorded version of 14 is above the built-in 13, the case the upgrade must refuse.
  must(su(), fmt::format("INSERT INTO \"{}\".plomtrix_system VALUES ('db_version', '14')", app()));
  auto transaction = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(transaction.ok());
  AllEvents events;
  auto refused = ApiserverComponent().upgrade(*transaction);
  ASSERT_FALSE(refused.ok());
  // The database's version is kept as the text read from the row, the built-in one as a number.
  const auto* newer = refused.error().as<DbError::DatabaseNewer>();
  ASSERT_NE(newer, nullptr) << refused.error().to_string();
  EXPECT_EQ(newer->database_version, "14");
  EXPECT_EQ(newer->built_in, 13u);
  EXPECT_EQ(transaction->action(), (UpgradeAction{UpgradeAction::Newer{14, 13}}));
  EXPECT_EQ(events.starting("WARN qv_database::components::upgrade"),
            (std::vector<std::string>{fmt::format("WARN qv_database::components::upgrade Database is newer than "
                                                  "binary schema={} database_version=14 binary_version=13",
                                                  app())}));
  // No grant event: the refusal comes before the grant step, and the USAGE check after commit
  // shows the in-project role received nothing.
  EXPECT_TRUE(events.starting("DEBUG qv_database::components::upgrade Granted").empty());
  ASSERT_TRUE(transaction->commit().ok());  // commits what ran: nothing but the lock and the existing table
  EXPECT_EQ(scalar(su(), "SELECT has_schema_privilege($1, $2, 'USAGE')", {in_project(), app()}), "f");
}

TEST_F(Upgrade, ASecondUpgraderFailsAtOnceWhileTheFirstIsOpen) {
  auto admin = provisioned("postgres");
  StubSource stub(13);
  auto first = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(first.ok());
  // first stays open after upgrade_db_version, so whatever it holds lasts until its commit further
  // down.
  ASSERT_TRUE(first->upgrade_db_version(stub).ok());

  auto second = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(second.ok());
  auto started = std::chrono::steady_clock::now();
  // The second upgrader fails with UpgradeLocked naming the schema and records no plan, so it
  // stops before any version is read into a plan.
  auto locked = ApiserverComponent().upgrade(*second);
  ASSERT_FALSE(locked.ok());
  ASSERT_NE(locked.error().as<DbError::UpgradeLocked>(), nullptr) << locked.error().to_string();
  EXPECT_EQ(locked.error().as<DbError::UpgradeLocked>()->schema, app());
  EXPECT_EQ(second->action(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // it did not wait

  ASSERT_TRUE(first->commit().ok());
  // Once first commits the lock is free and the version it wrote is 13, so the same stub finds
  // nothing to do.
  auto third = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(third.ok());
  ASSERT_TRUE(third->upgrade_db_version(stub).ok());
  EXPECT_EQ(third->action(), UpgradeAction{UpgradeAction::UpToDate{13}});
}

TEST_F(Upgrade, StepsRunBetweenTheDropsAndTheRebuild) {
  auto admin = provisioned("postgres");
  at_version_11();
  auto transaction = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(transaction.ok());
  AllEvents events;
  // From recorded 11 to the stub's 13 the plan lists one delta per version above 11: 12 then 13.
  auto upgraded = transaction->upgrade_db_version(StubSource(13));
  ASSERT_TRUE(upgraded.ok()) << upgraded.error().to_string();
  EXPECT_EQ(transaction->action(), (UpgradeAction{UpgradeAction::Upgrade{11, 13, {12, 13}}}));
  ASSERT_TRUE(transaction->commit().ok());

  auto statements = batch_sql(events);
  ASSERT_FALSE(statements.empty());
  statements.erase(statements.begin());  // the system table, created when missing
  auto rebuild = StubSource(13).views().front().create_scripts;
  // The batch order is: retired views dropped newest first, then the existing derived view, then
  // each step's statements in ascending version, then the view's two create scripts.
  EXPECT_EQ(statements,
            (std::vector<std::string>{"DROP VIEW IF EXISTS retired_13", "DROP VIEW IF EXISTS retired_12",
                                      "DROP VIEW IF EXISTS items_view", "CREATE TABLE step_12 (id integer)",
                                      "ALTER TABLE items ADD COLUMN c12 integer", "CREATE TABLE step_13 (id integer)",
                                      "ALTER TABLE items ADD COLUMN c13 integer", rebuild[0], rebuild[1]}));
  const auto upgrade = "qv_database::components::upgrade ";
  std::vector<std::string> steps;
  for (const auto& line : events.lines()) {
    if (line.find(upgrade) != std::string::npos) steps.push_back(line);
  }
  // Drops count three, the two retired views and items_view; the rebuild counts two, the one
  // view's two create scripts; each applied delta reports its two statements.
  EXPECT_EQ(without_elapsed(steps),
            (std::vector<std::string>{
                fmt::format("DEBUG {}Acting as the schema owner schema={} owner={}", upgrade, app(), owner()),
                fmt::format("INFO {}Upgrading schema schema={} from=11 to=13 deltas=2", upgrade, app()),
                fmt::format("DEBUG {}Derived objects dropped count=3", upgrade),
                fmt::format("INFO {}Schema delta applied target=12 statements=2", upgrade),
                fmt::format("INFO {}Schema delta applied target=13 statements=2", upgrade),
                fmt::format("DEBUG {}Derived objects rebuilt count=2", upgrade),
                fmt::format("INFO {}Schema upgraded schema={} from=11 to=13", upgrade, app()),
            }));
  EXPECT_EQ(db_version(), "13");
  // retired_12 and retired_13 are gone and both step tables exist.
  EXPECT_EQ(column_of(su(),
                      "SELECT relname FROM pg_class WHERE relnamespace = $1::regnamespace AND relkind IN "
                      "('r', 'v') ORDER BY 1",
                      {app()}),
            (std::vector<std::string>{"items", "items_view", "plomtrix_system", "step_12", "step_13"}));
}

TEST_F(Upgrade, AFailingStepLeavesTheSchemaAsItWas) {
  auto admin = provisioned("postgres");
  at_version_11();
  {
    auto transaction = UpgradeTransaction::begin(admin);
    ASSERT_TRUE(transaction.ok());
    // The extra statement goes into the step into 13, after the step into 12 has run; 42P01 is
    // PostgreSQL's undefined_table.
    auto failed = transaction->upgrade_db_version(StubSource(13, "INSERT INTO missing_table VALUES (1)"));
    ASSERT_FALSE(failed.ok());
    const auto* execution = failed.error().as<DbError::ExecutionFailed>();
    ASSERT_NE(execution, nullptr) << failed.error().to_string();
    EXPECT_EQ(execution->error.sqlstate, "42P01");
  }  // dropped: rolled back
  // Leaving the block without commit undid everything: the version is still 11, step_12 was not
  // kept and the retired views are back.
  EXPECT_EQ(db_version(), "11");
  EXPECT_EQ(column_of(su(),
                      "SELECT relname FROM pg_class WHERE relnamespace = $1::regnamespace AND relkind IN "
                      "('r', 'v') ORDER BY 1",
                      {app()}),
            (std::vector<std::string>{"items", "items_view", "plomtrix_system", "retired_12", "retired_13"}));
  // the connection went back to the pool usable, outside any transaction
  auto next = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(next.ok());
  // The same upgrade without the failing statement now succeeds on the returned connection.
  EXPECT_TRUE(next->upgrade_db_version(StubSource(13)).ok());
}

TEST_F(Upgrade, TheRecordedVersionDecidesThePlan) {
  auto admin = provisioned("postgres");
  struct Case {
    std::vector<std::string> setup;
    std::optional<UpgradeAction> plan;  // none: the read fails
  };
  // Run as the administrator, whose names resolve in pg_catalog only.
  const std::string system = fmt::format("\"{}\".plomtrix_system", app());
  const std::string table = "CREATE TABLE " + system + " (name text NOT NULL PRIMARY KEY, value text NULL)";
  // No system table and a table without a db_version row both plan Install{3}; a db_version that
  // is not an integer fails the read with InvalidSystemRow and leaves no plan.
  const Case cases[] = {
      {{}, UpgradeAction{UpgradeAction::Install{3}}},
      {{table, "INSERT INTO " + system + " VALUES ('plomtrix_version', '2')"},
       UpgradeAction{UpgradeAction::Install{3}}},
      {{table, "INSERT INTO " + system + " VALUES ('db_version', '3a')"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto transaction = UpgradeTransaction::begin(admin);
    ASSERT_TRUE(transaction.ok());
    // Setup runs on the transaction's own connection, so it is undone with the rest when the
    // transaction goes out of scope at the end of each pass.
    for (const auto& text : c.setup) must(transaction->connection(), text);
    auto done = transaction->upgrade_db_version(StubSource(3));
    EXPECT_EQ(transaction->action(), c.plan);
    if (c.plan) {
      EXPECT_TRUE(done.ok()) << done.error().to_string();
      // The db_version row now holds the stub's 3 within the open transaction.
      EXPECT_EQ(scalar(transaction->connection(), "SELECT value FROM plomtrix_system WHERE name = 'db_version'"), "3");
    } else {
      ASSERT_FALSE(done.ok());
      ASSERT_NE(done.error().as<DbError::InvalidSystemRow>(), nullptr) << done.error().to_string();
      EXPECT_EQ(done.error().as<DbError::InvalidSystemRow>()->row, "'db_version' value '3a' must be an integer");
    }
  }  // each rolled back
}

TEST_F(Upgrade, NamesThatAreNotPlainNeverReachTheGrants) {
  auto admin = provisioned("postgres");
  // The in-project role name carries a closing quote and extra SQL; the grant step must reject it
  // by name before sending any statement, as the empty batch list below checks.
  AdminPool odd(admin.pool(), config::Schema(app()), RlsRoles{in_project() + "\" TO PUBLIC; --", across()});
  auto transaction = UpgradeTransaction::begin(odd);
  ASSERT_TRUE(transaction.ok());
  AllEvents events;
  auto refused = transaction->grant_rls_role_privileges();
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(refused.error().as<DbError::InvalidName>(), nullptr) << refused.error().to_string();
  EXPECT_EQ(refused.error().as<DbError::InvalidName>()->what, "in-project role");
  EXPECT_TRUE(batch_sql(events).empty());
}

TEST_F(Upgrade, AnAdminPoolWithoutASearchPathStillInstallsIntoTheHomeSchema) {
  provisioned("postgres");
  // The connection string names only the server and the user, with no search path option; the
  // install must still target the configured home schema.
  AdminPool bare(pool::Pool::create({fmt::format("{} user=postgres", server()), 1, std::chrono::milliseconds(10000)}),
                 config::Schema(app()), roles());
  install(bare);
  EXPECT_EQ(
      scalar(su(), "SELECT count(*) FROM pg_class WHERE relnamespace = $1::regnamespace AND relkind = 'r'", {app()}),
      "27");
  EXPECT_EQ(db_version(), "13");
}

// A catalogue installed as earlier releases did, its objects held by the
// administrator that installed it; then a second administrator, a member of
// the owner role, provisions again and upgrades.
TEST_F(Upgrade, ObjectsOfAnEarlierAdministratorMoveToTheOwnerOrTheUpgradeFails) {
  const auto first = make_admin(false);
  auto first_pool = provisioned(first);
  {
    // The first administrator installs the catalogue directly over its own connection, so it, not
    // the owner, holds every object.
    auto c = connect_or_fail(conninfo_of(first));
    install_catalogue(c, schema::catalogue::source());
  }
  const auto second = schema() + "_admin2";
  must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN CREATEROLE", second));
  must(su(), fmt::format("GRANT \"{}\" TO \"{}\"", owner(), second));
  grant_create_on_database(second);
  auto second_pool = admin_pool(second);
  auto provisioned_again = ApiserverComponent().provision(second_pool, request("Later-Secret"));
  ASSERT_TRUE(provisioned_again.ok()) << provisioned_again.error().to_string();

  // QV_TRY returns any error at once, so commit runs only after a successful upgrade.
  auto upgrade_as = [&](const AdminPool& admin) -> Result<void> {
    QV_TRY(auto transaction, UpgradeTransaction::begin(admin));
    QV_TRY_VOID(ApiserverComponent().upgrade(transaction));
    return transaction.commit();
  };
  // The second administrator's upgrade fails with insufficient_privilege (42501), since it cannot
  // hand over objects the first holds; the message names both roles and the way out, and no grant
  // has been made.
  auto refused = upgrade_as(second_pool);
  ASSERT_FALSE(refused.ok());
  const auto* execution = refused.error().as<DbError::ExecutionFailed>();
  ASSERT_NE(execution, nullptr) << refused.error().to_string();
  EXPECT_EQ(execution->error.sqlstate, "42501");
  EXPECT_NE(execution->error.message.find(fmt::format("belongs to role {}, not to the schema owner {}, and {} cannot "
                                                      "hand it over",
                                                      first, owner(), second)),
            std::string::npos)
      << execution->error.message;
  EXPECT_TRUE(execution->error.message.ends_with(
      fmt::format("upgrade once as {}, or drop it or hand it to {} yourself", first, owner())))
      << execution->error.message;
  EXPECT_FALSE(role_can_use_everything(in_project()));

  // The administrator that holds the objects hands them over, and from then
  // on any member of the owner role upgrades.
  auto by_holder = upgrade_as(admin_pool(first));
  ASSERT_TRUE(by_holder.ok()) << by_holder.error().to_string();
  EXPECT_EQ(holders(), (std::vector<std::string>{owner()}));
  EXPECT_TRUE(role_can_use_everything(in_project()));
  EXPECT_TRUE(role_can_use_everything(across()));
  // With everything held by the owner, the second administrator's upgrade now succeeds.
  auto by_second = upgrade_as(second_pool);
  EXPECT_TRUE(by_second.ok()) << by_second.error().to_string();
}

// A third role with CREATE on the home schema plants objects there; even a
// superuser's upgrade hands none of them to the owner, whose rights they
// would then carry (a SECURITY DEFINER function reading the users' hashes).
TEST_F(Upgrade, ObjectsOfAThirdRoleAreNeverHandedToTheOwner) {
  auto admin = provisioned("postgres");
  install(admin);
  const auto third = schema() + "_third";
  must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN", third));
  must(su(), fmt::format("GRANT USAGE, CREATE ON SCHEMA \"{}\" TO \"{}\"", app(), third));
  auto as_third = connect_or_fail(conninfo_of(third));
  struct Case {
    std::string plant;
    std::string object;  // as the error names it
    std::string use;     // what the third role may not do while it holds the object alone
    std::string drop;
  };
  const Case cases[] = {
      {fmt::format("CREATE FUNCTION \"{0}\".peek() RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER AS "
                   "$$ BEGIN RETURN (SELECT count(*) FROM \"{0}\".users); END $$",
                   app()),
       fmt::format("routine {}.peek()", app()), fmt::format("SELECT \"{}\".peek()", app()),
       fmt::format("DROP FUNCTION \"{}\".peek()", app())},
      {fmt::format("CREATE VIEW \"{0}\".peek_view AS SELECT password_hash FROM \"{0}\".users", app()),
       fmt::format("view {}.peek_view", app()), fmt::format("SELECT * FROM \"{}\".peek_view", app()),
       fmt::format("DROP VIEW \"{}\".peek_view", app())},
      {fmt::format("CREATE TABLE \"{}\".stash (hash text)", app()), fmt::format("table {}.stash", app()),
       fmt::format("INSERT INTO \"{0}\".stash SELECT password_hash FROM \"{0}\".users", app()),
       fmt::format("DROP TABLE \"{}\".stash", app())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    must(as_third, c.plant);
    // Before any upgrade the third role is refused (42501, insufficient_privilege) when using its
    // object, since it has no rights on users.
    EXPECT_EQ(refused(as_third, c.use).sqlstate, "42501");
    {
      auto transaction = UpgradeTransaction::begin(admin);
      ASSERT_TRUE(transaction.ok()) << transaction.error().to_string();
      // Even as superuser the upgrade refuses rather than handing the third role's object to the
      // owner.
      auto upgraded = ApiserverComponent().upgrade(*transaction);
      ASSERT_FALSE(upgraded.ok());
      const auto* execution = upgraded.error().as<DbError::ExecutionFailed>();
      ASSERT_NE(execution, nullptr) << upgraded.error().to_string();
      EXPECT_EQ(execution->error.sqlstate, "42501");
      EXPECT_EQ(execution->error.message,
                fmt::format("{0} belongs to role {1}, not to the schema owner {2}, and postgres cannot hand it over: "
                            "an upgrade hands over only what its own role holds; upgrade once as {1}, or drop it or "
                            "hand it to {2} yourself",
                            c.object, third, owner()));
    }  // rolled back
    // After the rollback both the owner and the third role still hold objects, and the third
    // role's use is still refused: nothing changed hands.
    EXPECT_EQ(holders(), (std::vector<std::string>{owner(), third}));
    EXPECT_EQ(refused(as_third, c.use).sqlstate, "42501");
    // Dropping each object before the next case keeps one planted object at a time, so the error
    // names exactly that one.
    must(as_third, c.drop);
  }
  // Without the planted objects the upgrade goes through.
  install(admin);
  EXPECT_EQ(holders(), (std::vector<std::string>{owner()}));
}

TEST_F(Upgrade, UpgradersThatCannotActAsTheOwnerStopBeforeAnyStatement) {
  auto admin = provisioned("postgres");
  const auto outsider = schema() + "_outsider";
  must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN", outsider));
  must(su(), fmt::format("GRANT USAGE, CREATE ON SCHEMA \"{}\" TO \"{}\"", app(), outsider));
  struct Case {
    std::string name;
    AdminPool admin;
    std::function<void(const DbError&)> expect;
  };
  // Both cases fail before any batch statement: the first because the configured schema is
  // missing, the second because the outsider cannot act as the owner even though it may create in
  // the schema.
  const Case cases[] = {
      {"a home schema that does not exist", AdminPool(admin.pool(), config::Schema(app() + "_none"), roles()),
       [&](const DbError& e) {
         ASSERT_NE(e.as<DbError::SchemaMissing>(), nullptr) << e.to_string();
         EXPECT_EQ(e.as<DbError::SchemaMissing>()->schema, app() + "_none");
       }},
      {"an administrator with CREATE on the schema but no membership of its owner", admin_pool(outsider),
       [&](const DbError& e) {
         ASSERT_NE(e.as<DbError::MissingPrivilege>(), nullptr) << e.to_string();
         EXPECT_EQ(e.as<DbError::MissingPrivilege>()->privilege, "membership of role " + owner());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transaction = UpgradeTransaction::begin(c.admin);
    ASSERT_TRUE(transaction.ok()) << transaction.error().to_string();
    AllEvents events;
    auto refused = ApiserverComponent().upgrade(*transaction);
    ASSERT_FALSE(refused.ok());
    c.expect(refused.error());
    EXPECT_TRUE(batch_sql(events).empty());
  }
}

TEST_F(Upgrade, AGrantThatGrantsNothingFailsTheUpgrade) {
  auto admin = provisioned("postgres");
  auto transaction = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(transaction.ok());
  // After upgrade_db_version the connection acts as the owner; RESET ROLE returns to the
  // administrator, so stray is held by the administrator.
  ASSERT_TRUE(transaction->upgrade_db_version(StubSource(3)).ok());
  // A table the owner does not hold but may read, made behind the upgrade's
  // back: the owner's grants of it grant nothing.
  must(transaction->connection(), "RESET ROLE");
  must(transaction->connection(), "CREATE TABLE stray (id integer)");
  must(transaction->connection(), fmt::format("GRANT SELECT ON stray TO \"{}\"", owner()));
  // SET LOCAL keeps the owner role only until the transaction ends. The owner may read stray but
  // not grant on it, so PostgreSQL grants nothing and warns; the grant step turns that warning
  // into GrantIneffective for the in-project role.
  must(transaction->connection(), fmt::format("SET LOCAL ROLE \"{}\"", owner()));
  auto refused = transaction->grant_rls_role_privileges();
  ASSERT_FALSE(refused.ok());
  const auto* grant = refused.error().as<DbError::GrantIneffective>();
  ASSERT_NE(grant, nullptr) << refused.error().to_string();
  EXPECT_EQ(grant->role, in_project());
  EXPECT_EQ(grant->warning, "no privileges were granted for \"stray\"");
}

TEST_F(Upgrade, AnAdministratorHashThatIsNoArgon2idHashStopsTheUpgradeFirst) {
  auto admin = provisioned("postgres");
  ScopedEnv env;
  // A value that is not an argon2id hash must fail as InvalidSetting before any plan is recorded,
  // and must appear in no log line.
  env.set("QV_ADMIN_PASSWORD_HASH", "Plain-Password-1");
  auto transaction = UpgradeTransaction::begin(admin);
  ASSERT_TRUE(transaction.ok());
  AllEvents events;
  auto refused = ApiserverComponent().upgrade(*transaction);
  ASSERT_FALSE(refused.ok());
  const auto* invalid = refused.error().as<DbError::InvalidSetting>();
  ASSERT_NE(invalid, nullptr) << refused.error().to_string();
  EXPECT_EQ(invalid->name, "admin_password_hash");
  EXPECT_EQ(transaction->action(), std::nullopt);
  for (const auto& line : events.lines()) EXPECT_EQ(line.find("Plain-Password-1"), std::string::npos) << line;
}
