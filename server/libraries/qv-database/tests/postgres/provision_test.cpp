// Provisioning of the owner role, the schema and the row-level-security roles
// on the test server, by a superuser and by an administrator with CREATEROLE.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "component_fixture.h"
#include "qv_database/components/apiserver.h"
#include "qv_database/components/sql.h"
#include "qv_testing/env.h"

using namespace qv_test;
using namespace qv_database;
using namespace qv_database::components;

namespace {

// Decodes standard base64 with OpenSSL and returns an empty string for malformed input. The buffer
// holds (size/4+1)*3 bytes, enough for the 3 bytes EVP_DecodeBlock writes per 4 input characters.
// That call counts padding as output bytes, so each '=' is subtracted: a 4-character input ending
// in "==" returns n = 3 and is cut to 1 byte.
std::string base64_decode(std::string text) {
  std::string out((text.size() / 4 + 1) * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  out.resize(static_cast<std::size_t>(n) - std::count(text.begin(), text.end(), '='));
  return out;
}

// Whether a stored verifier "SCRAM-SHA-256$<iterations>:<salt>$<stored key>:<server key>"
// was made from `password`: its server key is HMAC(PBKDF2(password, salt), "Server Key").
bool scram_verifies(const std::string& verifier, const std::string& password) {
  std::string prefix = "SCRAM-SHA-256$";
  if (verifier.rfind(prefix, 0) != 0) return false;
  // The first ':' ends the iteration count; the first '$' after it ends the salt, and the next ':'
  // splits the stored key from the server key.
  auto colon = verifier.find(':');
  auto dollar = verifier.find('$', colon);
  auto colon2 = verifier.find(':', dollar);
  // A missing separator makes the later finds start at npos and return npos too, so one check
  // covers all three.
  if (colon == std::string::npos || dollar == std::string::npos || colon2 == std::string::npos) return false;
  int iterations = std::atoi(verifier.substr(prefix.size(), colon - prefix.size()).c_str());
  auto salt = base64_decode(verifier.substr(colon + 1, dollar - colon - 1));
  auto server_key = base64_decode(verifier.substr(colon2 + 1));
  // 32 bytes, the SHA-256 output size, for both the salted password and the HMAC.
  unsigned char salted[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                    EVP_sha256(), sizeof salted, salted);
  unsigned char key[32];
  unsigned int key_length = 0;
  // 10 is the length of "Server Key" without its terminator; only the server key is recomputed,
  // the stored key is not checked.
  HMAC(EVP_sha256(), salted, sizeof salted, reinterpret_cast<const unsigned char*>("Server Key"), 10, key, &key_length);
  return std::string(reinterpret_cast<char*>(key), key_length) == server_key;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class Provisioning : public ComponentTest {
 protected:
  std::string password_of(const std::string& role) {
    // pg_authid, unlike pg_roles, shows the stored verifier and needs a superuser, hence su(); a
    // role without a password reads as "none".
    return scalar(su(), "SELECT coalesce(rolpassword, 'none') FROM pg_authid WHERE rolname = $1", {role});
  }

  // The roles of the test with their attributes, the memberships that involve
  // them and the app schema's owner.
  std::vector<std::string> state(const std::string& admin) {
    // The four test role names as quoted SQL literals, spliced into both IN lists.
    std::string list = fmt::format("'{}', '{}', '{}', '{}'", owner(), in_project(), across(), admin);
    // One line per role, sorted by name, with booleans printed as true or false, so the result
    // compares as plain strings.
    auto out = column_of(su(), fmt::format("SELECT rolname || ' super=' || rolsuper || ' login=' || rolcanlogin || "
                                           "' bypassrls=' || rolbypassrls || ' inherit=' || rolinherit FROM pg_roles "
                                           "WHERE rolname IN ({}, 'qv_across_projects') ORDER BY 1",
                                           list));
    // Memberships whose member is one of the four roles and whose granted role is one of them or
    // qv_across_projects; memberships of other roles in them are not shown.
    auto members =
        column_of(su(), fmt::format("SELECT r.rolname || ' <- ' || m.rolname || ' admin=' || am.admin_option "
                                    "FROM pg_auth_members am JOIN pg_roles r ON r.oid = am.roleid "
                                    "JOIN pg_roles m ON m.oid = am.member WHERE m.rolname IN ({0}) "
                                    "AND r.rolname IN ({0}, 'qv_across_projects') ORDER BY 1",
                                    list));
    out.insert(out.end(), members.begin(), members.end());
    // max over no rows is null, so a missing schema reads "no schema" rather than leaving out the
    // line.
    out.push_back(scalar(su(),
                         "SELECT coalesce(max(pg_get_userbyid(nspowner)), 'no schema') FROM pg_namespace "
                         "WHERE nspname = $1",
                         {app()}));
    // Order: role lines, membership lines, then the schema owner, the same order expected_state
    // builds.
    return out;
  }

  std::vector<std::string> expected_state(const std::string& admin, bool superuser) {
    // The administrator's super and bypassrls are both expected to equal `superuser`; fmt prints
    // the bool as true or false.
    std::vector<std::string> roles = {
        fmt::format("{0} super={1} login=true bypassrls={1} inherit=true", admin, superuser),
        across() + " super=false login=false bypassrls=false inherit=true",
        owner() + " super=false login=true bypassrls=false inherit=true",
        in_project() + " super=false login=false bypassrls=false inherit=true",
        "qv_across_projects super=false login=false bypassrls=false inherit=true",
    };
    // Sorted so both blocks line up with the ORDER BY 1 of state().
    std::sort(roles.begin(), roles.end());
    std::vector<std::string> members = {
        across() + " <- " + owner() + " admin=false",
        in_project() + " <- " + owner() + " admin=false",
        "qv_across_projects <- " + across() + " admin=false",
        "qv_across_projects <- " + owner() + " admin=false",
    };
    // An administrator that is not a superuser may act as the owner it created.
    if (!superuser) members.push_back(owner() + " <- " + admin + " admin=false");
    std::sort(members.begin(), members.end());
    roles.insert(roles.end(), members.begin(), members.end());
    // The final element is the expected owner of the app schema.
    roles.push_back(owner());
    return roles;
  }
};

}  // namespace

// Runs each test with the administrator as a superuser (true) or a role with CREATEROLE (false),
// named by the instantiation below.
class ProvisioningBy : public Provisioning, public ::testing::WithParamInterface<bool> {};

TEST_P(ProvisioningBy, CreatesRolesSchemaAndMembershipsOnce) {
  const bool superuser = GetParam();
  auto admin_name = make_admin(superuser);
  auto admin = admin_pool(admin_name);
  ApiserverComponent component;
  // Captures log events from here on, so later checks see this test's provisioning runs.
  AllEvents events;

  auto first = component.provision(admin, request("first-Secret-1"));
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  auto after_first = state(admin_name);
  EXPECT_EQ(after_first, expected_state(admin_name, superuser));
  EXPECT_TRUE(scram_verifies(password_of(owner()), "first-Secret-1")) << password_of(owner());
  auto fields =
      fmt::format("owner={} schema={} in_project={} across_projects={}", owner(), app(), in_project(), across());
  // Exactly one DEBUG line and one INFO line from admin_pool, each carrying the four names in that
  // order.
  EXPECT_EQ(events.starting("DEBUG qv_database::components::admin_pool"),
            (std::vector<std::string>{
                "DEBUG qv_database::components::admin_pool Provisioning schema, owner and RLS roles " + fields}));
  EXPECT_EQ(events.starting("INFO qv_database::components::admin_pool"),
            (std::vector<std::string>{
                "INFO qv_database::components::admin_pool Provisioned schema, owner and RLS roles " + fields}));
  // Nine batch statements were logged on the first run.
  EXPECT_EQ(events.starting("DEBUG qv_database::connection Executing batch statement").size(), 9u);

  // Again with another password: nothing changes but the password, which a
  // superuser leaves alone and an administrator that is a member resets.
  auto second = component.provision(admin, request("second-Secret-2"));
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_EQ(state(admin_name), after_first);
  EXPECT_TRUE(scram_verifies(password_of(owner()), superuser ? "first-Secret-1" : "second-Secret-2"));
  auto warnings = events.starting("DEBUG qv_database::client Server notice message=WARNING:");
  // Only the superuser run draws a server WARNING notice, which the client logs at DEBUG; index 0
  // is read only after the size is asserted.
  ASSERT_EQ(warnings.size(), superuser ? 1u : 0u);
  if (superuser) {
    EXPECT_NE(warnings[0].find(fmt::format("role {} already exists; leaving it untouched", owner())), std::string::npos)
        << warnings[0];
  }
  // The caller learns that the password it asked for is not the owner's.
  auto undone = events.starting("WARN qv_database::components::admin_pool");
  if (superuser) {
    // The WARN line repeats the server's warning and adds that the password was not converged.
    EXPECT_EQ(undone, (std::vector<std::string>{fmt::format(
                          "WARN qv_database::components::admin_pool Provisioning left something undone owner={0} "
                          "warning=role {0} already exists; leaving it untouched (its password is not converged)",
                          owner())}));
  } else {
    EXPECT_TRUE(undone.empty()) << undone.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Administrators, ProvisioningBy, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Superuser" : "CreateRole"; });

TEST_F(Provisioning, RefusesRolesThatWouldGiveAwayMoreThanItMeansBeforeAnyStatement) {
  // One refusal: `setup` is SQL for the superuser, `change` edits the request, and `role` and
  // `reason` are the exact fields the RefusedRole error must carry.
  struct Case {
    std::string name;
    std::string setup;  // run by the superuser first, when not empty
    std::function<void(ProvisionRequest&)> change;
    std::string role;
    std::string reason;
  };
  const std::string across_all = "is an across-projects role too: in-project sessions would see every project";
  // Builds the reason for a role whose attributes or memberships differ: what was found, then the
  // statements that would make it match.
  auto differs = [](const std::string& found, const std::string& mend) {
    return fmt::format("differs from what provisioning makes ({}); to adopt it, first run: {}", found, mend);
  };
  // Reasons list differences in a fixed order: the superuser case puts SUPERUSER before CREATEDB,
  // CREATEROLE, LOGIN, REPLICATION and BYPASSRLS, with the ALTER ROLE keeping that order, and the
  // two-member case names the _a member before _b though setup granted _b first.
  const Case cases[] = {
      {"the superuser as in-project role", "", [](auto& r) { r.roles.in_project = "postgres"; }, "postgres",
       differs("SUPERUSER instead of NOSUPERUSER; CREATEDB instead of NOCREATEDB; CREATEROLE instead of NOCREATEROLE; "
               "LOGIN instead of NOLOGIN; REPLICATION instead of NOREPLICATION; BYPASSRLS instead of NOBYPASSRLS",
               "ALTER ROLE postgres NOSUPERUSER NOCREATEDB NOCREATEROLE NOLOGIN NOREPLICATION NOBYPASSRLS")},
      {"a server role as in-project role", "", [](auto& r) { r.roles.in_project = "pg_execute_server_program"; },
       "pg_execute_server_program", "has a pg_ name, which the server keeps for its own roles"},
      {"a new pg_ name as across-projects role", "", [](auto& r) { r.roles.across_projects = "pg_everything"; },
       "pg_everything", "has a pg_ name, which the server keeps for its own roles"},
      {"an in-project role that can log in", fmt::format("CREATE ROLE \"{}\" LOGIN", in_project()), [](auto&) {},
       in_project(), differs("LOGIN instead of NOLOGIN", fmt::format("ALTER ROLE {} NOLOGIN", in_project()))},
      {"an across-projects role that bypasses row-level security",
       fmt::format("CREATE ROLE \"{}\" BYPASSRLS", across()), [](auto&) {}, across(),
       differs("BYPASSRLS instead of NOBYPASSRLS", fmt::format("ALTER ROLE {} NOBYPASSRLS", across()))},
      {"an across-projects role that can create roles", fmt::format("CREATE ROLE \"{}\" CREATEROLE", across()),
       [](auto&) {}, across(),
       differs("CREATEROLE instead of NOCREATEROLE", fmt::format("ALTER ROLE {} NOCREATEROLE", across()))},
      {"a superuser owner", fmt::format("CREATE ROLE \"{}\" LOGIN SUPERUSER", owner()), [](auto&) {}, owner(),
       differs("SUPERUSER instead of NOSUPERUSER", fmt::format("ALTER ROLE {} NOSUPERUSER", owner()))},
      {"an in-project role that can run programs on the server",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}\"; GRANT pg_execute_server_program TO \"{0}\"; END $$", in_project()),
       [](auto&) {}, in_project(),
       differs("member of pg_execute_server_program",
               fmt::format("REVOKE pg_execute_server_program FROM {}", in_project()))},
      {"an across-projects role in a superuser role that cannot log in",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}_boss\" SUPERUSER NOLOGIN; CREATE ROLE \"{1}\"; "
                   "GRANT \"{0}_boss\" TO \"{1}\"; END $$",
                   schema(), across()),
       [](auto&) {}, across(),
       differs(fmt::format("member of {}_boss", schema()), fmt::format("REVOKE {}_boss FROM {}", schema(), across()))},
      {"an owner that reads every table through a chain of roles",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}_mid\"; GRANT pg_read_all_data TO \"{0}_mid\"; "
                   "CREATE ROLE \"{1}\" LOGIN; GRANT \"{0}_mid\" TO \"{1}\"; END $$",
                   schema(), owner()),
       [](auto&) {}, owner(),
       differs(fmt::format("member of {}_mid", schema()), fmt::format("REVOKE {}_mid FROM {}", schema(), owner()))},
      {"an in-project role two steps from a role that bypasses row-level security",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}_rls\" BYPASSRLS; CREATE ROLE \"{0}_mid\" NOINHERIT; "
                   "GRANT \"{0}_rls\" TO \"{0}_mid\"; CREATE ROLE \"{1}\"; GRANT \"{0}_mid\" TO \"{1}\"; "
                   "END $$",
                   schema(), in_project()),
       [](auto&) {}, in_project(),
       differs(fmt::format("member of {}_mid", schema()),
               fmt::format("REVOKE {}_mid FROM {}", schema(), in_project()))},
      {"an across-projects role in a role that can create roles",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}_roles\" CREATEROLE; CREATE ROLE \"{1}\"; "
                   "GRANT \"{0}_roles\" TO \"{1}\"; END $$",
                   schema(), across()),
       [](auto&) {}, across(),
       differs(fmt::format("member of {}_roles", schema()),
               fmt::format("REVOKE {}_roles FROM {}", schema(), across()))},
      {"an owner that writes the server's files",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}\" LOGIN; "
                   "GRANT pg_write_server_files TO \"{0}\"; END $$",
                   owner()),
       [](auto&) {}, owner(),
       differs("member of pg_write_server_files", fmt::format("REVOKE pg_write_server_files FROM {}", owner()))},
      {"an across-projects role with a login member",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}\"; CREATE ROLE \"{1}_mallory\" LOGIN; "
                   "GRANT \"{0}\" TO \"{1}_mallory\"; END $$",
                   across(), schema()),
       [](auto&) {}, across(),
       differs(fmt::format("has member {}_mallory", schema()),
               fmt::format("REVOKE {} FROM {}_mallory", across(), schema()))},
      {"an in-project role with members beside the owner",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}\"; CREATE ROLE \"{1}\" LOGIN; GRANT \"{0}\" TO \"{1}\"; "
                   "CREATE ROLE \"{2}_b\"; CREATE ROLE \"{2}_a\" LOGIN; GRANT \"{0}\" TO \"{2}_b\", \"{2}_a\"; "
                   "END $$",
                   in_project(), owner(), schema()),
       [](auto&) {}, in_project(),
       differs(fmt::format("has member {0}_a; has member {0}_b", schema()),
               fmt::format("REVOKE {1} FROM {0}_a; REVOKE {1} FROM {0}_b", schema(), in_project()))},
      {"an owner made with a password its creator knows, and a member",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}\" LOGIN PASSWORD 'creator-knows'; CREATE ROLE \"{1}_mallory\" LOGIN; "
                   "GRANT \"{0}\" TO \"{1}_mallory\"; END $$",
                   owner(), schema()),
       [](auto&) {}, owner(),
       differs(fmt::format("has member {}_mallory", schema()),
               fmt::format("REVOKE {} FROM {}_mallory", owner(), schema()))},
      {"an owner that can replicate the cluster and create databases",
       fmt::format("CREATE ROLE \"{}\" LOGIN REPLICATION CREATEDB", owner()), [](auto&) {}, owner(),
       differs("CREATEDB instead of NOCREATEDB; REPLICATION instead of NOREPLICATION",
               fmt::format("ALTER ROLE {} NOCREATEDB NOREPLICATION", owner()))},
      {"an across-projects role that reads every session's statements",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}\"; GRANT pg_read_all_stats TO \"{0}\"; END $$", across()),
       [](auto&) {}, across(),
       differs("member of pg_read_all_stats", fmt::format("REVOKE pg_read_all_stats FROM {}", across()))},
      {"an in-project role reaching the across-projects role through a role that does not inherit",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}\"; CREATE ROLE \"{1}_mid\" NOINHERIT; CREATE ROLE \"{2}\"; "
                   "GRANT \"{0}\" TO \"{1}_mid\"; GRANT \"{1}_mid\" TO \"{2}\"; END $$",
                   across(), schema(), in_project()),
       [](auto&) {}, in_project(),
       differs(fmt::format("member of {}_mid", schema()),
               fmt::format("REVOKE {}_mid FROM {}", schema(), in_project()))},
      {"one role for both sides", "", [&](auto& r) { r.roles.in_project = across(); }, across(), across_all},
      {"the group itself as in-project role", "", [](auto& r) { r.roles.in_project = "qv_across_projects"; },
       "qv_across_projects", across_all},
      {"the owner as in-project role", "", [&](auto& r) { r.roles.in_project = owner(); }, owner(),
       "is the owner role too"},
      {"the owner as across-projects role", "", [&](auto& r) { r.roles.across_projects = owner(); }, owner(),
       "is the owner role too"},
      {"the owner as across-projects role, the owner made already", fmt::format("CREATE ROLE \"{}\" LOGIN", owner()),
       [&](auto& r) { r.roles.across_projects = owner(); }, owner(), "is the owner role too"},
  };
  // Every case runs as the superuser postgres, so each refusal comes from provisioning's own
  // checks, not from lack of privilege.
  auto admin = admin_pool("postgres");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setup.empty()) must(su(), c.setup);
    // `this->` is needed: the variable named `request` is already in scope in its own initializer
    // and would hide the member function.
    auto request = this->request("Refused-Secret");
    c.change(request);
    AllEvents events;
    auto refused = ApiserverComponent().provision(admin, request);
    ASSERT_FALSE(refused.ok());
    // as<RefusedRole>() gives null when the error is of another kind, which the next assertion
    // reports with its text.
    const auto* role = refused.error().as<DbError::RefusedRole>();
    ASSERT_NE(role, nullptr) << refused.error().to_string();
    EXPECT_EQ(role->role, c.role);
    EXPECT_EQ(role->reason, c.reason);
    // No batch statement was logged, so the refusal came before anything was executed, and the
    // schema count below confirms none exists.
    EXPECT_TRUE(events.starting("DEBUG qv_database::connection Executing batch statement").empty());
    EXPECT_EQ(scalar(su(), "SELECT count(*) FROM pg_namespace WHERE nspname = $1", {app()}), "0");
    // Drops each role whose name begins with schema() and an underscore before the next case.
    for (const auto& created :
         column_of(su(), "SELECT rolname FROM pg_roles WHERE starts_with(rolname, $1)", {schema() + "_"})) {
      must(su(), fmt::format("DROP ROLE \"{}\"", created));
    }
  }
}

// Servers from version 16 on make the creator of a role a member of it: an
// administrator that is a member of the RLS roles provisions them again.
TEST_F(Provisioning, TheAdministratorIsNoForeignMemberOfTheRlsRoles) {
  auto admin_name = make_admin(false);
  // Both RLS roles exist beforehand with the non-superuser administrator as a member of each;
  // provisioning must still succeed.
  for (const auto& role : {in_project(), across()}) {
    must(su(), fmt::format("CREATE ROLE \"{}\"", role));
    must(su(), fmt::format("GRANT \"{}\" TO \"{}\"", role, admin_name));
  }
  auto done = ApiserverComponent().provision(admin_pool(admin_name), request("Member-Secret"));
  EXPECT_TRUE(done.ok()) << done.error().to_string();
}

// A home schema that someone made first is refused, whoever made it: its
// holder would hold every catalogue table.
TEST_F(Provisioning, AHomeSchemaHeldByAnotherRoleIsRefusedBeforeAnyStatement) {
  const auto creator = schema() + "_creator";
  // A login role given CREATE on the database, so it may create the app schema itself.
  must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN", creator));
  grant_create_on_database(creator);
  // One superuser and one CREATEROLE administrator; both must refuse each schema.
  const AdminPool admins[] = {admin_pool(make_admin(true)), admin_pool(make_admin(false))};
  // The schema is made first by the ordinary creator, then by the superuser postgres, and dropped
  // after each round.
  for (const auto& role : {creator, std::string("postgres")}) {
    SCOPED_TRACE(role);
    // Connects as that role, so the schema created next belongs to it.
    auto c = connect_or_fail(fmt::format("{} user={}", server(), role));
    must(c, fmt::format("CREATE SCHEMA \"{}\"", app()));
    for (const auto& admin : admins) {
      AllEvents events;
      auto refused = ApiserverComponent().provision(admin, request("Refused-Secret"));
      ASSERT_FALSE(refused.ok());
      const auto* error = refused.error().as<DbError::RefusedSchema>();
      ASSERT_NE(error, nullptr) << refused.error().to_string();
      EXPECT_EQ(error->schema, app());
      EXPECT_EQ(error->reason, fmt::format("belongs to role {0}, not to the owner {1}; drop it, or hand it over with "
                                           "ALTER SCHEMA {2} OWNER TO {1}, and provision again",
                                           role, owner(), app()));
      // The RefusedSchema error carries code 5011.
      EXPECT_EQ(refused.error().code(), 5011);
      EXPECT_TRUE(events.starting("DEBUG qv_database::connection Executing batch statement").empty());
      // None of the three roles was created, so the check ran before any role statement.
      EXPECT_EQ(scalar(su(), "SELECT count(*) FROM pg_roles WHERE rolname IN ($1, $2, $3)",
                       {owner(), in_project(), across()}),
                "0");
    }
    must(su(), fmt::format("DROP SCHEMA \"{}\"", app()));
  }
}

TEST_F(Provisioning, APreCreatedOwnerNotGrantedToTheAdministratorFailsAndLeavesNothing) {
  // The owner exists already, made by the superuser and not granted to the administrator.
  must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN", owner()));
  auto admin_name = make_admin(false);
  auto failed = ApiserverComponent().provision(admin_pool(admin_name), request("Secret-3"));
  ASSERT_FALSE(failed.ok());
  const auto* execution = failed.error().as<DbError::ExecutionFailed>();
  ASSERT_NE(execution, nullptr) << failed.error().to_string();
  // P0001 is PostgreSQL's SQLSTATE for a RAISE EXCEPTION without its own code, so the refusal came
  // from a server-side check.
  EXPECT_EQ(execution->error.sqlstate, "P0001");
  EXPECT_EQ(execution->error.message,
            fmt::format("role {} already exists and was not provisioned by {}; to adopt a pre-created role, GRANT it "
                        "to this admin first",
                        owner(), admin_name));
  // Nothing was left behind: no schema, no RLS roles, and the pre-created owner still has no
  // password.
  EXPECT_EQ(scalar(su(), "SELECT count(*) FROM pg_namespace WHERE nspname = $1", {app()}), "0");
  EXPECT_EQ(scalar(su(), "SELECT count(*) FROM pg_roles WHERE rolname IN ($1, $2)", {in_project(), across()}), "0");
  EXPECT_EQ(password_of(owner()), "none");
}

TEST_F(Provisioning, ThePasswordReachesNoEventErrorOrServerLogLine) {
  // The path of the server's log file, which the test reads at the end.
  const char* log_path = std::getenv("QV_TEST_POSTGRES_LOG");
  ASSERT_NE(log_path, nullptr) << "run through scripts/with-postgres, which names the server's log";
  // Built from the schema name, so a match in the log comes from this test's run.
  const std::string password = "Pw-" + schema() + "-never-logged";
  // Underscores are removed and the salt padded with 'A' to a multiple of 4 characters; "ab_c"
  // becomes "abc" and then "abcA".
  std::string salt = schema();
  std::erase(salt, '_');
  while (salt.size() % 4 != 0) salt += 'A';
  // An argon2id-formatted hash set as QV_ADMIN_PASSWORD_HASH; the log must not contain it.
  const std::string admin_hash = "$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + std::string(43, 'h');
  ScopedEnv env;
  env.set("QV_ADMIN_PASSWORD_HASH", admin_hash);
  AllEvents events;
  std::vector<std::string> errors;

  // A superuser logging every statement with its parameters, by kind and by
  // duration, provisions and installs the catalogue.
  auto logged = admin_pool("postgres", "-clog_statement=all -clog_min_duration_statement=0");
  auto done = ApiserverComponent().provision(logged, request(password));
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  // Installs the catalogue through the same logged pool, so its statements also reach the log.
  install(logged);
  const auto verifier = password_of(owner());
  // The superuser run set the owner's password from the one given.
  ASSERT_TRUE(scram_verifies(verifier, password));
  // An administrator that may not create roles: the server reports the failed
  // statement with its context.
  must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN", schema() + "_outsider"));
  // Names with an _x suffix keep this run apart from the first run's roles and schema.
  auto refused =
      ApiserverComponent().provision(admin_pool(schema() + "_outsider"),
                                     {app() + "_x", owner() + "_x", password, {in_project() + "_x", across() + "_x"}});
  ASSERT_FALSE(refused.ok());
  // Collected so its text can be searched for the password below.
  errors.push_back(refused.error().to_string());
  ASSERT_NE(refused.error().as<DbError::ExecutionFailed>(), nullptr) << errors.back();
  // 42501 is insufficient_privilege.
  EXPECT_EQ(refused.error().as<DbError::ExecutionFailed>()->error.sqlstate, "42501") << errors.back();

  // Neither any captured event line nor any collected error text may hold the password.
  for (const auto& line : events.lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
  for (const auto& error : errors) EXPECT_EQ(error.find(password), std::string::npos) << error;
  // The server log did record the runs (statements, parameters and the
  // failure's context), without the password. The superuser kept the
  // verifier and the hash out; the outsider could not keep its verifier out
  // of the failure's context.
  auto log = read_file(log_path);
  // These finds show the log did record the runs: a prepared statement, the setting named
  // qv.owner_password, and the outsider's CREATE ROLE with a verifier in place of the password.
  EXPECT_NE(log.find("execute <unnamed>: SET LOCAL search_path = pg_catalog, pg_temp"), std::string::npos);
  EXPECT_NE(log.find("qv.owner_password"), std::string::npos);
  EXPECT_NE(log.find(fmt::format("CREATE ROLE {}_x LOGIN PASSWORD 'SCRAM-SHA-256$", owner())), std::string::npos);
  // Yet neither the password, the owner's stored verifier nor the administrator hash appears
  // anywhere in the log.
  EXPECT_EQ(log.find(password), std::string::npos);
  EXPECT_EQ(log.find(verifier), std::string::npos);
  EXPECT_EQ(log.find(admin_hash), std::string::npos);
}

TEST_F(Provisioning, EmptyAndPreEncryptedPasswordsGoAsTheyAre) {
  auto admin = admin_pool("postgres");
  ASSERT_TRUE(ApiserverComponent().provision(admin, request("")).ok());
  EXPECT_EQ(password_of(owner()), "none");  // PostgreSQL clears an empty password

  // A SCRAM verifier computed for the _pre owner and the given password, to be passed as the
  // password.
  auto verifier = su().encrypt_password(owner() + "_pre", "chosen-elsewhere");
  ASSERT_TRUE(verifier.ok());
  ASSERT_TRUE(
      ApiserverComponent()
          .provision(admin, {app() + "_pre", owner() + "_pre", *verifier, {in_project() + "_pre", across() + "_pre"}})
          .ok());
  // Stored unchanged: a verifier given as the password is not hashed again.
  EXPECT_EQ(password_of(owner() + "_pre"), *verifier);
  EXPECT_TRUE(scram_verifies(*verifier, "chosen-elsewhere"));
}

TEST_F(Provisioning, ABatchWithSecretsCommitsWholeOrNotAtAll) {
  // One connection, so every batch and the later acquire use the same session.
  auto pool = pool::Pool::create({conninfo(), 1, std::chrono::milliseconds(10000)});
  // A custom setting the batch makes visible inside its transaction, read back with
  // current_setting.
  const sql::Secrets secrets = {{"qv.test_secret", "s3cret"}};
  // Names resolve in pg_catalog only: the test's own schema is written out.
  const auto kept = fmt::format("\"{}\".kept", schema());
  auto done =
      sql::execute_batch_tx_with_secrets(*pool, secrets,
                                         {"CREATE TABLE " + kept + " (secret text)",
                                          "INSERT INTO " + kept + " VALUES (current_setting('qv.test_secret'))"});
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  auto c = connect();
  // A separate connection sees the committed row with the secret's value.
  EXPECT_EQ(scalar(c, "SELECT secret FROM kept"), "s3cret");
  {
    auto same = pool->acquire();  // the pool's one connection: the setting ended with its transaction
    ASSERT_TRUE(same.ok());
    // With missing_ok true, current_setting returns null for an absent setting, printed here as an
    // empty string.
    EXPECT_EQ(scalar(**same, "SELECT coalesce(current_setting('qv.test_secret', true), '')"), "");
  }

  // The INSERT gives two values for a one-column table and fails, so the CREATE before it must be
  // undone too.
  auto failed = sql::execute_batch_tx_with_secrets(
      *pool, secrets,
      {fmt::format("CREATE TABLE \"{}\".dropped (id integer)", schema()), "INSERT INTO " + kept + " VALUES (1, 2)"});
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().as<DbError::ExecutionFailed>(), nullptr) << failed.error().to_string();
  // to_regclass is null when no such table is visible, showing the CREATE was rolled back.
  EXPECT_EQ(scalar(c, "SELECT to_regclass('dropped') IS NULL"), "t");
  EXPECT_EQ(pool->idle_connections(), 1u);  // rolled back and given back
}

// Sessions that default to read-only, asynchronous transactions (said here by
// the connection string; a database's owner may say it for the database)
// change no administrative transaction.
TEST_F(Provisioning, AdministrativeTransactionsAreReadWriteAndCommitSynchronously) {
  // Connection options make every session default to read-only transactions and asynchronous
  // commit.
  auto admin = admin_pool("postgres", "-cdefault_transaction_read_only=on -csynchronous_commit=off");
  const std::string settings =
      "SELECT current_setting('transaction_read_only') || ' ' || current_setting('synchronous_commit')";
  {
    auto connection = admin.pool()->acquire();
    ASSERT_TRUE(connection.ok());
    auto done = sql::admin_transaction(**connection, [&]() -> Result<void> {
      // "off on": the transaction is read-write and commits synchronously despite the session
      // defaults.
      EXPECT_EQ(scalar(**connection, settings), "off on");
      return {};
    });
    EXPECT_TRUE(done.ok()) << done.error().to_string();
  }
  {
    // The upgrade transaction must override the same defaults.
    auto transaction = UpgradeTransaction::begin(admin);
    ASSERT_TRUE(transaction.ok()) << transaction.error().to_string();
    EXPECT_EQ(scalar(transaction->connection(), settings), "off on");
  }
  // Provisioning and installing must also succeed under these defaults.
  auto provisioned = ApiserverComponent().provision(admin, request("Read-Only-Secret"));
  ASSERT_TRUE(provisioned.ok()) << provisioned.error().to_string();
  install(admin);
}
