// Roles and home schemas that are not what provisioning makes: provisioning,
// preflight and upgrade each refuse them on their own, naming what differs.
#include <gtest/gtest.h>

#include <functional>

#include "component_fixture.h"
#include "qv_database/components/apiserver.h"

using namespace qv_test;
using namespace qv_database;
using namespace qv_database::components;

namespace {

// The fixture supplies the three steps every adoption test runs against an AdminPool. Each step
// must refuse on its own, without relying on another step having run first.
class Adoption : public ComponentTest {
 protected:
  using Step = std::function<Result<void>(const AdminPool&)>;

  // Provisioning again, preflight and upgrade, by name.
  std::vector<std::pair<std::string, Step>> steps() {
    // The upgrade step begins a transaction, runs the component's upgrade and commits only if that
    // succeeded. A failed upgrade returns through QV_TRY_VOID before commit, leaving the
    // transaction uncommitted.
    auto upgrade = [](const AdminPool& admin) -> Result<void> {
      QV_TRY(auto transaction, UpgradeTransaction::begin(admin));
      QV_TRY_VOID(ApiserverComponent().upgrade(transaction));
      return transaction.commit();
    };
    return {
        {"provisioning",
         [this](const AdminPool& admin) {
           // Provisioning runs again with the same schema and owner, a new password and the roles
           // the pool is configured with. Any refusal therefore comes from an existing role that
           // differs, not from the request.
           return ApiserverComponent().provision(admin, {app(), owner(), "Again-Secret", admin.roles()});
         }},
        {"preflight", [](const AdminPool& admin) { return ApiserverComponent().preflight(admin); }},
        {"upgrade", upgrade},
    };
  }
};

// Splits at every occurrence of the separator and always returns at least one part. Text without
// the separator yields itself, and a trailing separator yields a final empty part. For example,
// "a; b" with "; " gives {"a", "b"}.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  parts.push_back(text.substr(from));
  return parts;
}

}  // namespace

// A provisioned and installed schema whose roles someone changed since, one
// property each: every step refuses the role naming that property, and the
// statements the refusal names make every step pass again.
TEST_F(Adoption, EveryStepRefusesARoleWithOnePropertyOffWhatProvisioningMakes) {
  // The schema is provisioned and installed once. Each case changes state on top of the mends of
  // earlier cases, so every case relies on its own mend leaving all steps passing before the next
  // case starts.
  auto admin = provisioned("postgres");
  install(admin);
  struct Case {
    std::string name;
    std::string setup;  // run by the superuser
    std::string role;
    std::string found;
  };
  const auto mallory = schema() + "_mallory";
  const auto mid = schema() + "_mid";
  // Each case names the role expected in the error and the found text that names the differing
  // property. Several differences are joined with "; ". Reaching the group through a
  // non-inheriting role is still refused, and it is reported as membership of that middle role.
  const Case cases[] = {
      {"an owner that can replicate the cluster", fmt::format("ALTER ROLE \"{}\" REPLICATION", owner()), owner(),
       "REPLICATION instead of NOREPLICATION"},
      {"an owner that can create databases", fmt::format("ALTER ROLE \"{}\" CREATEDB", owner()), owner(),
       "CREATEDB instead of NOCREATEDB"},
      {"an owner that cannot log in", fmt::format("ALTER ROLE \"{}\" NOLOGIN", owner()), owner(),
       "NOLOGIN instead of LOGIN"},
      {"an owner that does not inherit", fmt::format("ALTER ROLE \"{}\" NOINHERIT", owner()), owner(),
       "NOINHERIT instead of INHERIT"},
      {"an owner with a member provisioning did not make",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}\" LOGIN; GRANT \"{1}\" TO \"{0}\"; END $$", mallory, owner()),
       owner(), "has member " + mallory},
      {"an owner that may grant the in-project role",
       fmt::format("GRANT \"{}\" TO \"{}\" WITH ADMIN OPTION", in_project(), owner()), owner(),
       fmt::format("member of {} WITH ADMIN OPTION", in_project())},
      {"an owner that reads every session's statements", fmt::format("GRANT pg_read_all_stats TO \"{}\"", owner()),
       owner(), "member of pg_read_all_stats"},
      {"an across-projects role that reads statistics and signals sessions",
       fmt::format("GRANT pg_read_all_stats, pg_signal_backend TO \"{}\"", across()), across(),
       "member of pg_read_all_stats; member of pg_signal_backend"},
      {"an across-projects role that can create roles", fmt::format("ALTER ROLE \"{}\" CREATEROLE", across()), across(),
       "CREATEROLE instead of NOCREATEROLE"},
      {"an in-project role that can log in", fmt::format("ALTER ROLE \"{}\" LOGIN", in_project()), in_project(),
       "LOGIN instead of NOLOGIN"},
      {"an in-project role that bypasses row-level security", fmt::format("ALTER ROLE \"{}\" BYPASSRLS", in_project()),
       in_project(), "BYPASSRLS instead of NOBYPASSRLS"},
      {"an in-project role in the across-projects group",
       fmt::format("GRANT qv_across_projects TO \"{}\"", in_project()), in_project(), "member of qv_across_projects"},
      {"an in-project role in the across-projects role", fmt::format("GRANT \"{}\" TO \"{}\"", across(), in_project()),
       in_project(), "member of " + across()},
      {"an in-project role reaching the across-projects group through a role that does not inherit",
       fmt::format("DO $$ BEGIN CREATE ROLE \"{0}\" NOINHERIT; GRANT qv_across_projects TO \"{0}\"; "
                   "GRANT \"{0}\" TO \"{1}\"; END $$",
                   mid, in_project()),
       in_project(), "member of " + mid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The setup runs as the superuser, outside any step.
    must(su(), c.setup);
    std::string mend;
    // All three steps must refuse the same role with the same prefix. mend keeps the remedy from
    // whichever step ran last.
    for (const auto& [step, run] : steps()) {
      SCOPED_TRACE(step);
      auto refused = run(admin);
      ASSERT_FALSE(refused.ok());
      const auto* error = refused.error().as<DbError::RefusedRole>();
      ASSERT_NE(error, nullptr) << refused.error().to_string();
      EXPECT_EQ(error->role, c.role);
      // The reason has a fixed prefix containing the found text, followed by the statements that
      // would make the role match. Slicing off the prefix leaves only those statements.
      const auto prefix = fmt::format("differs from what provisioning makes ({}); to adopt it, first run: ", c.found);
      ASSERT_TRUE(error->reason.starts_with(prefix)) << error->reason;
      mend = error->reason.substr(prefix.size());
    }
    // The suggested statements run one by one as the superuser, split at "; ". Every step must
    // then pass, which shows the remedy fully reverses the difference.
    for (const auto& statement : split(mend, "; ")) must(su(), statement);
    for (const auto& [step, run] : steps()) {
      auto passed = run(admin);
      EXPECT_TRUE(passed.ok()) << step << ": " << passed.error().to_string();
    }
  }
}

// Names the server reads as keywords or keeps for itself: a grant to "public"
// goes to every role, and an unrelated login would read the users' hashes.
TEST_F(Adoption, EveryStepRefusesReservedRoleNames) {
  // Reserved names are tested in three positions: as the owner, as the in-project role and as the
  // across-projects role. Each position expects the same reason text.
  auto admin = provisioned("postgres");
  install(admin);
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {"public", "is reserved by the server: a grant to it goes to every role"},
      {"none", "is reserved by the server: it names no role"},
      {"current_user", "is reserved by the server: it names the role a session acts as"},
      {"current_role", "is reserved by the server: it names the role a session acts as"},
      {"session_user", "is reserved by the server: it names the user who logged in"},
      {"pg_monitor", "has a pg_ name, which the server keeps for its own roles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Provisioning with the reserved name as owner is refused with the reason listed for that
    // name.
    auto as_owner = ApiserverComponent().provision(admin, {app(), c.name, "Reserved-Secret", roles()});
    ASSERT_FALSE(as_owner.ok());
    ASSERT_NE(as_owner.error().as<DbError::RefusedRole>(), nullptr) << as_owner.error().to_string();
    EXPECT_EQ(as_owner.error().as<DbError::RefusedRole>()->reason, c.reason);
    // Each pass builds an AdminPool on the same connection pool, with one configured role replaced
    // by the reserved name.
    for (bool in_project : {true, false}) {
      auto configured = roles();
      (in_project ? configured.in_project : configured.across_projects) = c.name;
      AdminPool odd(admin.pool(), config::Schema(app()), configured);
      for (const auto& [step, run] : steps()) {
        SCOPED_TRACE(step + (in_project ? " of an in-project role" : " of an across-projects role"));
        auto refused = run(odd);
        ASSERT_FALSE(refused.ok());
        const auto* error = refused.error().as<DbError::RefusedRole>();
        ASSERT_NE(error, nullptr) << refused.error().to_string();
        EXPECT_EQ(error->role, c.name);
        EXPECT_EQ(error->reason, c.reason);
      }
    }
  }
  // After every refusal, no table in the app schema has a grant to PUBLIC. information_schema is
  // checked under both spellings of the grantee.
  EXPECT_EQ(scalar(su(),
                   "SELECT count(*) FROM information_schema.role_table_grants WHERE table_schema = $1 "
                   "AND grantee IN ('PUBLIC', 'public')",
                   {app()}),
            "0");
}

// Preflight refuses a home schema that a third role made; an upgrade run
// without it must refuse it too, even as a superuser, before it acts as that
// role.
TEST_F(Adoption, AnUpgradeAloneRefusesAHomeSchemaAThirdRoleMade) {
  // The creator may create schemas in the database. The sibling provisioning makes the owner and
  // roles, so the only thing that differs from provisioning is who holds the app schema.
  const auto creator = schema() + "_creator";
  must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN", creator));
  grant_create_on_database(creator);
  // The roles exist, made for another schema of the same owner.
  auto other = ApiserverComponent().provision(admin_pool("postgres"), {app() + "_other", owner(), "Secret", roles()});
  ASSERT_TRUE(other.ok()) << other.error().to_string();
  {
    // The app schema is created by the creator login, so the creator holds it.
    auto c = connect_or_fail(fmt::format("{} user={}", server(), creator));
    must(c, fmt::format("CREATE SCHEMA \"{}\"", app()));
  }
  auto admin = admin_pool("postgres");
  {
    // The upgrade runs without any preflight and must still refuse with RefusedSchema. Only the
    // start of the reason is checked here; check_test checks the full text, remedy included.
    auto transaction = UpgradeTransaction::begin(admin);
    ASSERT_TRUE(transaction.ok()) << transaction.error().to_string();
    auto refused = ApiserverComponent().upgrade(*transaction);
    ASSERT_FALSE(refused.ok());
    const auto* error = refused.error().as<DbError::RefusedSchema>();
    ASSERT_NE(error, nullptr) << refused.error().to_string();
    EXPECT_EQ(error->schema, app());
    EXPECT_TRUE(error->reason.starts_with(
        fmt::format("belongs to role {}, which provisioning did not make its owner (it is no member of {} and {})",
                    creator, in_project(), across())))
        << error->reason;
  }
  // No relation exists in the app schema, which shows the refused upgrade created nothing.
  // $1::regnamespace turns the schema name into its oid.
  EXPECT_EQ(scalar(su(), "SELECT count(*) FROM pg_class WHERE relnamespace = $1::regnamespace", {app()}), "0");
  must(su(), fmt::format("DROP SCHEMA \"{}_other\"", app()));
}
