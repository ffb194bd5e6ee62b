// The checks of the serving pool and the preflight of the admin pool on the
// test server.
#include <gtest/gtest.h>

#include <functional>

#include "component_fixture.h"
#include "qv_database/pool/state.h"
#include "qv_schema/schema/catalogue/current.h"

using namespace qv_test;
using namespace qv_database;
using namespace qv_database::components;

namespace {

// in_app runs one statement on a fresh connection made with conninfo_of("postgres"). Each change
// and each undo is therefore its own statement on its own connection.
class Checks : public ComponentTest {
 protected:
  void in_app(const std::string& text) {
    auto c = connect_or_fail(conninfo_of("postgres"));
    must(c, text);
  }
};

}  // namespace

// A freshly provisioned and installed schema passes both the serving-pool check and the admin-pool
// preflight, and both record their debug events.
TEST_F(Checks, PassOnAProvisionedAndInstalledSchema) {
  auto admin = provisioned(make_admin(false));
  install(admin);
  auto serving = serving_pool();
  ApiserverComponent component;
  // The recorder is created before either call, so it collects events from both check and
  // preflight.
  AllEvents events;
  auto checked = component.check(serving);
  ASSERT_TRUE(checked.ok()) << checked.error().to_string();
  auto preflight = component.preflight(admin);
  ASSERT_TRUE(preflight.ok()) << preflight.error().to_string();

  // The server version is read as the superuser, so the expected event lines contain the real
  // number.
  auto server_version = scalar(su(), "SHOW server_version_num");
  // The order pins the sequence of the checks: the generation row, then db_version, then the
  // server version, then the RLS posture. The fifth line, a second server-version check, is logged
  // after all of check's lines.
  EXPECT_EQ(events.starting("DEBUG qv_database::pool::"),
            (std::vector<std::string>{
                "DEBUG qv_database::pool::state db.check: plomtrix version OK",
                "DEBUG qv_database::pool::state db.check: db version OK",
                "DEBUG qv_database::pool::state db.check: postgres version OK server_version_num=" + server_version,
                "DEBUG qv_database::pool::serving db.pool.check: serving RLS posture OK",
                "DEBUG qv_database::pool::state db.check: postgres version OK server_version_num=" + server_version,
            }));
  EXPECT_EQ(
      events.starting("DEBUG qv_database::components::admin_pool db.pool.check"),
      (std::vector<std::string>{"DEBUG qv_database::components::admin_pool db.pool.check: upgrader permissions OK"}));
}

// Each case applies its change, expects check to fail with one specific error, applies its undo,
// and then requires check to pass again. A case whose undo does not restore the state exactly
// fails there, not in a later case.
TEST_F(Checks, EachFailingCheckGivesItsError) {
  auto admin = provisioned("postgres");
  install(admin);
  auto serving = serving_pool();
  const auto serving_user = schema() + "_serving";
  struct Case {
    std::string name;
    std::string change;
    std::string undo;
    std::function<void(const DbError&)> expect;
  };
  // system_row builds a matcher expecting InvalidSystemRow with exactly the given row message.
  auto system_row = [](std::string expected) {
    return [expected](const DbError& e) {
      ASSERT_NE(e.as<DbError::InvalidSystemRow>(), nullptr) << e.to_string();
      EXPECT_EQ(e.as<DbError::InvalidSystemRow>()->row, expected);
    };
  };
  // generation builds a matcher expecting GenerationMismatch with the given found value and an
  // expected generation of 2.
  auto generation = [](std::uint64_t found) {
    return [found](const DbError& e) {
      ASSERT_NE(e.as<DbError::GenerationMismatch>(), nullptr) << e.to_string();
      EXPECT_EQ(e.as<DbError::GenerationMismatch>()->found, found);
      EXPECT_EQ(e.as<DbError::GenerationMismatch>()->expected, 2u);
    };
  };
  // across_projects builds a matcher expecting ServingRoleAcrossProjects naming the given role.
  auto across_projects = [](std::string role) {
    return [role](const DbError& e) {
      ASSERT_NE(e.as<DbError::ServingRoleAcrossProjects>(), nullptr) << e.to_string();
      EXPECT_EQ(e.as<DbError::ServingRoleAcrossProjects>()->role, role);
    };
  };
  // These restore the stored generation to '2' and db_version to '13', the values an installed
  // schema holds.
  const std::string restore_generation = "UPDATE plomtrix_system SET value = '2' WHERE name = 'plomtrix_version'";
  const std::string restore_version = "UPDATE plomtrix_system SET value = '13' WHERE name = 'db_version'";
  // A missing generation row reads as generation 1, a mismatch. A missing db_version row is
  // instead an InvalidSystemRow. A blank or a word in the generation fails parsing, and its
  // message quotes the stored text.
  const Case cases[] = {
      {"no generation row counts as generation 1", "DELETE FROM plomtrix_system WHERE name = 'plomtrix_version'",
       "INSERT INTO plomtrix_system VALUES ('plomtrix_version', '2')", generation(1)},
      {"an older generation", "UPDATE plomtrix_system SET value = '1' WHERE name = 'plomtrix_version'",
       restore_generation, generation(1)},
      {"a generation with a trailing blank", "UPDATE plomtrix_system SET value = '2 ' WHERE name = 'plomtrix_version'",
       restore_generation, system_row("'plomtrix_version' value '2 ' must be an integer")},
      {"a generation in words", "UPDATE plomtrix_system SET value = 'two' WHERE name = 'plomtrix_version'",
       restore_generation, system_row("'plomtrix_version' value 'two' must be an integer")},
      {"no version row", "DELETE FROM plomtrix_system WHERE name = 'db_version'",
       "INSERT INTO plomtrix_system VALUES ('db_version', '13')",
       system_row("Missing 'db_version' row in 'plomtrix_system'")},
      {"an older version", "UPDATE plomtrix_system SET value = '12' WHERE name = 'db_version'", restore_version,
       [](const DbError& e) {
         // DatabaseOutdated carries a full sentence with both versions. DatabaseNewer keeps the
         // stored text and the built-in number as separate fields.
         ASSERT_NE(e.as<DbError::DatabaseOutdated>(), nullptr) << e.to_string();
         EXPECT_EQ(e.as<DbError::DatabaseOutdated>()->version,
                   "Plomtrix database version is '12', binary database version is '13'");
       }},
      {"a newer version", "UPDATE plomtrix_system SET value = '14' WHERE name = 'db_version'", restore_version,
       [](const DbError& e) {
         ASSERT_NE(e.as<DbError::DatabaseNewer>(), nullptr) << e.to_string();
         EXPECT_EQ(e.as<DbError::DatabaseNewer>()->database_version, "14");
         EXPECT_EQ(e.as<DbError::DatabaseNewer>()->built_in, 13u);
       }},
      {"a serving user that bypasses row-level security", fmt::format("ALTER ROLE \"{}\" BYPASSRLS", serving_user),
       fmt::format("ALTER ROLE \"{}\" NOBYPASSRLS", serving_user),
       [](const DbError& e) { EXPECT_NE(e.as<DbError::ServingRoleBypassesRls>(), nullptr) << e.to_string(); }},
      {"a serving user in a role that bypasses row-level security",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}_rls\" NOLOGIN BYPASSRLS; GRANT \"{0}_rls\" TO \"{1}\"; END $$",
                   schema(), serving_user),
       fmt::format("DROP ROLE \"{}_rls\"", schema()),
       [](const DbError& e) { EXPECT_NE(e.as<DbError::ServingRoleBypassesRls>(), nullptr) << e.to_string(); }},
      {"a serving user in a superuser role that cannot log in",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}_boss\" NOLOGIN SUPERUSER; GRANT \"{0}_boss\" TO \"{1}\"; END $$",
                   schema(), serving_user),
       fmt::format("DROP ROLE \"{}_boss\"", schema()),
       [](const DbError& e) { EXPECT_NE(e.as<DbError::ServingRoleBypassesRls>(), nullptr) << e.to_string(); }},
      {"a serving user two steps from a superuser role, through a role that does not inherit",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}_boss\" NOLOGIN SUPERUSER; CREATE ROLE \"{0}_mid\" NOINHERIT; "
                   "GRANT \"{0}_boss\" TO \"{0}_mid\"; GRANT \"{0}_mid\" TO \"{1}\"; END $$",
                   schema(), serving_user),
       fmt::format("DO $$ BEGIN DROP ROLE \"{0}_boss\"; DROP ROLE \"{0}_mid\"; END $$", schema()),
       [](const DbError& e) { EXPECT_NE(e.as<DbError::ServingRoleBypassesRls>(), nullptr) << e.to_string(); }},
      {"an in-project role that can use the across-projects group",
       fmt::format("GRANT qv_across_projects TO \"{}\"", in_project()),
       fmt::format("REVOKE qv_across_projects FROM \"{}\"", in_project()),
       [](const DbError& e) { EXPECT_NE(e.as<DbError::InProjectRoleAcrossProjects>(), nullptr) << e.to_string(); }},
      {"a serving user that is itself in the across-projects group",
       fmt::format("GRANT qv_across_projects TO \"{}\"", serving_user),
       fmt::format("REVOKE qv_across_projects FROM \"{}\"", serving_user), across_projects(serving_user)},
      {"a serving user that is also a member of the across-projects role",
       fmt::format("GRANT \"{}\" TO \"{}\"", across(), serving_user),
       fmt::format("REVOKE \"{}\" FROM \"{}\"", across(), serving_user), across_projects(serving_user)},
  };
  ApiserverComponent component;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_app(c.change);
    // check runs after every change and again after every undo.
    auto checked = component.check(serving);
    ASSERT_FALSE(checked.ok());
    c.expect(checked.error());
    in_app(c.undo);
    auto restored = component.check(serving);
    ASSERT_TRUE(restored.ok()) << restored.error().to_string();
  }
}

// The schema is provisioned but not installed, so the system table does not exist. The full check
// reports SystemTableMissing.
TEST_F(Checks, AMissingSystemTable) {
  provisioned("postgres");
  auto serving = serving_pool();
  auto flow = ApiserverComponent().check(serving);
  ASSERT_FALSE(flow.ok());
  EXPECT_NE(flow.error().as<DbError::SystemTableMissing>(), nullptr) << flow.error().to_string();
  // the version check alone reports it as a missing row
  auto alone = serving.check_db_version(qv_schema::schema::catalogue::source());
  ASSERT_FALSE(alone.ok());
  ASSERT_NE(alone.error().as<DbError::InvalidSystemRow>(), nullptr) << alone.error().to_string();
  EXPECT_EQ(alone.error().as<DbError::InvalidSystemRow>()->row, "Missing 'db_version' row in 'plomtrix_system'");
}

// Without the in-project setting, the posture query fails on the server with 42704. That error is
// passed through as QueryFailed rather than mapped.
TEST_F(Checks, RlsPostureWithoutTheInProjectSetting) {
  provisioned("postgres");
  auto serving = serving_pool("", false);
  auto failed = serving.check_rls_posture();
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().as<DbError::QueryFailed>(), nullptr) << failed.error().to_string();
  EXPECT_EQ(failed.error().as<DbError::QueryFailed>()->error.sqlstate, "42704");  // undefined setting

  // A user that bypasses row-level security fails before the setting is read.
  must(su(), fmt::format("ALTER ROLE \"{}\" BYPASSRLS", schema() + "_serving"));
  auto bypass = serving.check_rls_posture();
  ASSERT_FALSE(bypass.ok());
  EXPECT_NE(bypass.error().as<DbError::ServingRoleBypassesRls>(), nullptr) << bypass.error().to_string();
}

// The posture passes first. After the serving user's membership of the in-project role is revoked,
// the error names both the serving user and the in-project role.
TEST_F(Checks, RlsPostureOfAServingUserOutsideTheInProjectRoleItNames) {
  provisioned("postgres");
  auto serving = serving_pool();
  const auto serving_user = schema() + "_serving";
  ASSERT_TRUE(serving.check_rls_posture().ok());
  must(su(), fmt::format("REVOKE \"{}\" FROM \"{}\"", in_project(), serving_user));
  auto outside = serving.check_rls_posture();
  ASSERT_FALSE(outside.ok());
  const auto* error = outside.error().as<DbError::ServingRoleOutsideProject>();
  ASSERT_NE(error, nullptr) << outside.error().to_string();
  EXPECT_EQ(error->role, serving_user);
  EXPECT_EQ(error->in_project_role, in_project());
}

// A superuser passes the privilege checks of any schema; the schema's holder
// must still be the owner that provisioning made for the configured roles.
TEST_F(Checks, AHomeSchemaThatProvisioningDidNotMakeFailsThePreflight) {
  const auto creator = schema() + "_creator";
  must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN", creator));
  grant_create_on_database(creator);
  // The roles exist, made for another schema of the same owner.
  auto other = ApiserverComponent().provision(admin_pool("postgres"), {app() + "_other", owner(), "Secret", roles()});
  ASSERT_TRUE(other.ok()) << other.error().to_string();
  // The holder is judged by role, so even a schema made by the superuser is refused. Each
  // iteration drops the schema so the next can create it again.
  for (const auto& role : {creator, std::string("postgres")}) {
    SCOPED_TRACE(role);
    auto c = connect_or_fail(fmt::format("{} user={}", server(), role));
    must(c, fmt::format("CREATE SCHEMA \"{}\"", app()));
    auto refused = ApiserverComponent().preflight(admin_pool("postgres"));
    ASSERT_FALSE(refused.ok());
    const auto* error = refused.error().as<DbError::RefusedSchema>();
    ASSERT_NE(error, nullptr) << refused.error().to_string();
    EXPECT_EQ(error->schema, app());
    EXPECT_EQ(error->reason,
              fmt::format("belongs to role {0}, which provisioning did not make its owner (it is no member of {1} "
                          "and {2}); drop it, or hand it to the owner role (ALTER SCHEMA {3} OWNER TO <owner>), and "
                          "provision again",
                          role, in_project(), across(), app()));
    must(su(), fmt::format("DROP SCHEMA \"{}\"", app()));
  }
  // Handed to the owner, it passes.
  must(su(), fmt::format("CREATE SCHEMA \"{}\" AUTHORIZATION \"{}\"", app(), owner()));
  auto passed = ApiserverComponent().preflight(admin_pool("postgres"));
  EXPECT_TRUE(passed.ok()) << passed.error().to_string();
  must(su(), fmt::format("DROP SCHEMA \"{}_other\"", app()));
}

// The preflight checks CREATE on the schema first and owner membership second. An outsider lacking
// both is reported for CREATE, and after CREATE is granted it is reported for membership.
TEST_F(Checks, AnUpgraderWithoutCreateOnTheSchemaOrOwnerMembershipFailsThePreflight) {
  provisioned("postgres");
  must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN", schema() + "_outsider"));
  auto outsider = admin_pool(schema() + "_outsider");
  auto refused = ApiserverComponent().preflight(outsider);
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(refused.error().as<DbError::MissingPrivilege>(), nullptr) << refused.error().to_string();
  EXPECT_EQ(refused.error().as<DbError::MissingPrivilege>()->privilege, "CREATE on schema " + app());
  EXPECT_EQ(refused.error().code(), 5022);

  // CREATE alone is not enough: upgrades act as the schema's owner.
  must(su(), fmt::format("GRANT USAGE, CREATE ON SCHEMA \"{}\" TO \"{}\"", app(), schema() + "_outsider"));
  auto not_owner = ApiserverComponent().preflight(outsider);
  ASSERT_FALSE(not_owner.ok());
  ASSERT_NE(not_owner.error().as<DbError::MissingPrivilege>(), nullptr) << not_owner.error().to_string();
  EXPECT_EQ(not_owner.error().as<DbError::MissingPrivilege>()->privilege, "membership of role " + owner());
}

// A serving login whose sessions start as the in-project role, by the
// connection string or by a setting of its own: RESET ROLE gives each session
// the login back, and with it every role the login may SET ROLE to.
TEST_F(Checks, TheServingCheckJudgesTheUserWhoLoggedIn) {
  // Each case makes a new login, _s1 to _s4, so setups never accumulate. Every case fails, and
  // even a login with nothing else against it is refused as not the session user.
  provisioned("postgres");
  struct Case {
    std::string name;
    std::string setup;  // {user} is the serving login
    bool role_in_connection_string;
    std::function<void(const DbError&, const std::string& user)> expect;
  };
  const auto boss = schema() + "_boss";
  must(su(), fmt::format("CREATE ROLE \"{}\" NOLOGIN SUPERUSER", boss));
  const Case cases[] = {
      {"a member of a superuser role that cannot log in", fmt::format("GRANT \"{}\" TO {{user}}", boss), true,
       [](const DbError& e, const std::string&) {
         EXPECT_NE(e.as<DbError::ServingRoleBypassesRls>(), nullptr) << e.to_string();
       }},
      {"a member of the across-projects role", fmt::format("GRANT \"{}\" TO {{user}}", across()), false,
       [](const DbError& e, const std::string& user) {
         ASSERT_NE(e.as<DbError::ServingRoleAcrossProjects>(), nullptr) << e.to_string();
         EXPECT_EQ(e.as<DbError::ServingRoleAcrossProjects>()->role, user);
       }},
      {"a login with nothing else against it, by the connection string", "", true,
       [&](const DbError& e, const std::string& user) {
         ASSERT_NE(e.as<DbError::ServingRoleNotSessionUser>(), nullptr) << e.to_string();
         EXPECT_EQ(e.as<DbError::ServingRoleNotSessionUser>()->session_user, user);
         EXPECT_EQ(e.as<DbError::ServingRoleNotSessionUser>()->current_user, in_project());
         EXPECT_EQ(e.code(), 5025);
       }},
      {"a login with nothing else against it, by its own setting", "", false,
       [&](const DbError& e, const std::string& user) {
         ASSERT_NE(e.as<DbError::ServingRoleNotSessionUser>(), nullptr) << e.to_string();
         EXPECT_EQ(e.as<DbError::ServingRoleNotSessionUser>()->session_user, user);
         EXPECT_EQ(e.as<DbError::ServingRoleNotSessionUser>()->current_user, in_project());
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ++n numbers the logins from 1, so each case gets its own name.
    const auto user = fmt::format("{}_s{}", schema(), ++n);
    must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN", user));
    must(su(), fmt::format("GRANT \"{}\" TO \"{}\"", in_project(), user));
    // The setup was formatted once, and its double braces left a literal {user}, for example GRANT
    // "x_boss" TO {user}. fmt::runtime formats that runtime string again, putting the quoted login
    // in place of {user}.
    if (!c.setup.empty()) must(su(), fmt::format(fmt::runtime(c.setup), fmt::arg("user", '"' + user + '"')));
    // The -c options set qv.in_project_role, the setting the posture check reads. The session role
    // is then set either through the connection options or by a role-level setting of the login.
    std::string options = "-cqv.in_project_role=" + in_project();
    if (c.role_in_connection_string) {
      options += " -crole=" + in_project();
    } else {
      must(su(), fmt::format("ALTER ROLE \"{}\" SET role = '{}'", user, in_project()));
    }
    // Each case gets a pool of one connection with a ten-second timeout, logging in as that case's
    // login.
    pool::QvPool serving(pool::Pool::create({conninfo_of(user, options), 1, std::chrono::milliseconds(10000)}));
    auto checked = serving.check_rls_posture();
    ASSERT_FALSE(checked.ok());
    c.expect(checked.error(), user);
  }
}
