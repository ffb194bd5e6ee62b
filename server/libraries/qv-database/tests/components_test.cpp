// Schema components without a server: the registry, the SQL texts, names,
// plans and the verdicts of the checks.
#include <gtest/gtest.h>

#include <optional>

#include "qv_database/components/admin_pool.h"
#include "qv_database/components/apiserver.h"
#include "qv_database/components/plan.h"
#include "qv_database/components/sql.h"
#include "qv_database/pool/state.h"
#include "qv_schema/schema/current/users.h"
#include "qv_testing/env.h"
#include "qv_testing/events.h"

using namespace qv_database;
using namespace qv_database::components;

// The registry must hold exactly one registration, and it must be the apiserver component. Adding
// or removing a component means changing the size assertion and these expectations.
TEST(Registry, HoldsTheApiserverComponentOnly) {
  const auto& all = registrations();
  ASSERT_EQ(all.size(), 1u);
  const SchemaComponent& component = *all.front().component;
  EXPECT_NE(dynamic_cast<const ApiserverComponent*>(&component), nullptr);
  EXPECT_EQ(component.key(), "apiserver");
  EXPECT_EQ(component.default_schema(), "qv_apiserver");
  ASSERT_EQ(component.pools().size(), 2u);
  // Pool order is fixed: index 0 is Admin and index 1 is Serving. The underlying value of Serving
  // is also pinned to 1, so it matches its position in pools().
  EXPECT_EQ(component.pools()[0], PoolKind::Admin);
  EXPECT_EQ(component.pools()[1], PoolKind::Serving);
  EXPECT_EQ(static_cast<int>(PoolKind::Serving), 1);
  // Version 13 is the same number used by the upgrade plan cases below and by the db_version rows
  // the postgres tests write and restore. A new schema version changes all of them together.
  EXPECT_EQ(component.schema_source().current_version(), 13u);
  EXPECT_TRUE(component.seed().ok());
}

// Each case either sets or unsets QV_ADMIN_PASSWORD_HASH, then reads the configured hash. An unset
// or empty setting falls back to users::kDefaultAdminPasswordHash. A well-formed argon2id string
// comes back unchanged, and anything else is an InvalidSetting refusal.
TEST(AdminPassword, TheSettingMustBeAnArgon2idHash) {
  namespace users = qv_schema::schema::current::users;
  const std::string configured = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo";
  struct Case {
    std::optional<std::string> setting;  // none: unset
    std::optional<std::string> hash;     // none: refused
  };
  // Each refused case changes one thing of the configured string: the algorithm tag, the version,
  // a missing, reordered or empty parameter, a missing or extra segment, padding, an inner blank,
  // an empty salt, or a leading blank. The check therefore neither trims nor reorders anything.
  const Case cases[] = {
      {std::nullopt, users::kDefaultAdminPasswordHash},
      {"", users::kDefaultAdminPasswordHash},
      {configured, configured},
      {users::kDefaultAdminPasswordHash, users::kDefaultAdminPasswordHash},
      {"correct horse battery staple", std::nullopt},
      {"$argon2i$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo", std::nullopt},
      {"$argon2id$v=16$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo", std::nullopt},
      {"$argon2id$v=19$m=19456,t=2$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo", std::nullopt},
      {"$argon2id$v=19$t=2,m=19456,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo", std::nullopt},
      {"$argon2id$v=19$m=,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo", std::nullopt},
      {"$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ", std::nullopt},
      {"$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo$", std::nullopt},
      {"$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ=$aGFzaGhhc2hoYXNo", std::nullopt},
      {"$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhh c2hoYXNo", std::nullopt},
      {"$argon2id$v=19$m=19456,t=2,p=1$$aGFzaGhhc2hoYXNo", std::nullopt},
      {" " + configured, std::nullopt},
  };
  // One environment object serves every case. Each case sets or unsets the variable before reading
  // it, so no case depends on the one before.
  ScopedEnv env;
  for (const auto& c : cases) {
    // Failures are labelled with the setting, or with "(unset)" for the case where the variable is
    // absent.
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    if (c.setting) {
      env.set("QV_ADMIN_PASSWORD_HASH", *c.setting);
    } else {
      env.unset("QV_ADMIN_PASSWORD_HASH");
    }
    auto hash = configured_admin_password_hash();
    if (c.hash) {
      ASSERT_TRUE(hash.ok()) << hash.error().to_string();
      EXPECT_EQ(*hash, *c.hash);
      // Accepted cases stop here; only refused cases reach the InvalidSetting checks below.
      continue;
    }
    ASSERT_FALSE(hash.ok());
    const auto* invalid = hash.error().as<DbError::InvalidSetting>();
    ASSERT_NE(invalid, nullptr) << hash.error().to_string();
    EXPECT_EQ(invalid->name, "admin_password_hash");
    // The error text must not contain the refused value. The empty setting is accepted and never
    // reaches this line, which matters because find of an empty string would return 0.
    EXPECT_EQ(hash.error().to_string().find(*c.setting), std::string::npos);  // the value stays out
  }
}

// The generated SQL texts are compared byte for byte, so any change of wording, quoting or spacing
// in a builder needs its expected text changed here.
TEST(ComponentSql, TextsAreExact) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The owner-role statement never inlines the password. It reads it with current_setting from the
  // setting named by kOwnerPasswordSetting and quotes it through format's %L. When the role
  // already exists, a superuser only warns, an admin that is a member re-sets the password, and
  // any other admin gets an exception.
  const Case cases[] = {
      {sql::owner_role_sql("app_owner", sql::kOwnerPasswordSetting),
       "DO $$ BEGIN EXECUTE pg_catalog.format('CREATE ROLE %I LOGIN PASSWORD %L', 'app_owner', "
       "pg_catalog.current_setting('qv.owner_password')); IF NOT (SELECT rolsuper FROM pg_catalog.pg_roles WHERE "
       "rolname = current_user) "
       "THEN EXECUTE pg_catalog.format('GRANT %I TO CURRENT_USER', 'app_owner'); END IF; EXCEPTION WHEN "
       "duplicate_object OR "
       "unique_violation THEN IF (SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user) THEN RAISE "
       "WARNING "
       "'role % already exists; leaving it untouched (its password is not converged)', 'app_owner'; ELSIF "
       "pg_catalog.pg_has_role(current_user, 'app_owner', 'MEMBER') THEN BEGIN EXECUTE pg_catalog.format('ALTER ROLE "
       "%I WITH PASSWORD "
       "%L', 'app_owner', pg_catalog.current_setting('qv.owner_password')); EXCEPTION WHEN insufficient_privilege THEN "
       "RAISE "
       "WARNING 'role % already exists and is not alterable by %: %; continuing with its existing password', "
       "'app_owner', current_user, SQLERRM; END; ELSE RAISE EXCEPTION 'role % already exists and was not "
       "provisioned by %; to adopt a pre-created role, GRANT it to this admin first', 'app_owner', current_user; "
       "END IF; END $$"},
      {sql::create_schema_sql("app", "app_owner"), "CREATE SCHEMA IF NOT EXISTS \"app\" AUTHORIZATION \"app_owner\""},
      {sql::create_group_role_sql("qv_across_projects"),
       "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'qv_across_projects') THEN BEGIN "
       "CREATE "
       "ROLE \"qv_across_projects\" NOBYPASSRLS NOLOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN "
       "NULL; END; END IF; END $$"},
      {sql::create_rls_role_sql("app_rw"),
       "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'app_rw') THEN BEGIN CREATE ROLE "
       "\"app_rw\" NOBYPASSRLS; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END; END IF; END $$"},
      {sql::grant_across_projects_membership_sql("app_all"),
       "DO $$ BEGIN IF NOT pg_catalog.pg_has_role('app_all', 'qv_across_projects', 'MEMBER') THEN BEGIN EXECUTE "
       "pg_catalog.format('GRANT %I TO %I', 'qv_across_projects', 'app_all'); EXCEPTION WHEN insufficient_privilege "
       "THEN "
       "RAISE WARNING 'cannot grant % to %: %; cross-project work on this deployment will see no rows until a DBA "
       "grants it', 'qv_across_projects', 'app_all', SQLERRM; END; END IF; END $$"},
      {sql::grant_rls_role_membership_sql("app_owner", "app_rw"),
       "DO $$ BEGIN IF NOT pg_catalog.pg_has_role('app_owner', 'app_rw', 'MEMBER') THEN EXECUTE "
       "pg_catalog.format('GRANT %I TO %I', "
       "'app_rw', 'app_owner'); END IF; END $$"},
  };
  // Every single-statement builder is compared against its full expected text.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
  // The privilege builder returns three statements in a fixed order: schema usage, rights on the
  // tables that exist now, and default privileges for tables created later.
  EXPECT_EQ(sql::grant_rls_role_privileges_sql("app", "app_rw"),
            (std::vector<std::string>{
                "GRANT USAGE ON SCHEMA \"app\" TO \"app_rw\"",
                "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA \"app\" TO \"app_rw\"",
                "ALTER DEFAULT PRIVILEGES IN SCHEMA \"app\" GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO "
                "\"app_rw\""}));
}

// The cases show the accepted shape: a leading lowercase letter or underscore, then lowercase
// letters, digits and underscores, up to 63 characters. A 64-character name, an empty name,
// uppercase, quotes, blanks, dollar signs and non-ASCII letters are all refused.
TEST(ComponentSql, OnlyPlainNamesPass) {
  for (const std::string& name : std::vector<std::string>{"qv_apiserver", "_x", "a1_b2", std::string(63, 'r')}) {
    EXPECT_TRUE(sql::check_plain_name("schema", name).ok()) << name;
  }
  for (const std::string& name :
       std::vector<std::string>{"", "1abc", "Upper", "a-b", "a b", "a\"b", "a'b", "a$$b", "é", std::string(64, 'r')}) {
    // The refusal carries the label the caller passed in, here "owner role", and the name exactly
    // as given. Callers therefore choose the wording that appears in the error.
    auto refused = sql::check_plain_name("owner role", name);
    ASSERT_FALSE(refused.ok()) << name;
    const auto* invalid = refused.error().as<DbError::InvalidName>();
    ASSERT_NE(invalid, nullptr) << refused.error().to_string();
    EXPECT_EQ(invalid->what, "owner role");
    EXPECT_EQ(invalid->name, name);
  }
}

// The pool points at port 1 with a one-second connect timeout. If names were checked after
// connecting, each case would fail with a connection error rather than InvalidName, so these
// passes show the refusal comes first.
TEST(Provisioning, BadNamesAreRefusedBeforeAnyStatement) {
  // No server behind the pool: a refused request never connects.
  AdminPool admin(pool::Pool::create({"host=127.0.0.1 port=1 connect_timeout=1", 1, std::chrono::milliseconds(100)}),
                  std::nullopt, std::nullopt);
  const ProvisionRequest good{"app", "app_owner", "pw", {"app_rw", "app_all"}};
  struct Case {
    ProvisionRequest request;
    std::string what;
  };
  // with copies the good request and applies one change. Each case therefore differs from the good
  // request in a single field, and the error's label identifies which check fired.
  auto with = [&](auto change) {
    ProvisionRequest r = good;
    change(r);
    return r;
  };
  const Case cases[] = {
      {with([](auto& r) { r.schema = "app\"; DROP SCHEMA public; --"; }), "schema"},
      {with([](auto& r) { r.owner = "owner'); DROP ROLE x; --"; }), "owner role"},
      {with([](auto& r) { r.roles.in_project = "Rw"; }), "in-project role"},
      {with([](auto& r) { r.roles.across_projects = "$$"; }), "across-projects role"},
  };
  for (const auto& c : cases) {
    auto refused = admin.provision_schema(c.request);
    ASSERT_FALSE(refused.ok());
    const auto* invalid = refused.error().as<DbError::InvalidName>();
    ASSERT_NE(invalid, nullptr) << refused.error().to_string();
    EXPECT_EQ(invalid->what, c.what);
    // 5004 is the code of InvalidName in the error_test table.
    EXPECT_EQ(refused.error().code(), 5004);
  }
}

// The pool has neither a schema nor roles configured. schema() and roles() abort the process with
// these messages rather than returning an error, which is why EXPECT_DEATH is used.
TEST(AdminPoolDeathTest, MissingConfigurationIsFatal) {
  AdminPool admin(pool::Pool::create({"", 1, std::chrono::milliseconds(100)}), std::nullopt, std::nullopt);
  EXPECT_DEATH((void)admin.schema(), "No schema configured: the privileged system entry has no home schema");
  EXPECT_DEATH((void)admin.roles(), "No RLS roles configured: the privileged system entry has none");
}

// plan compares the recorded version with the built-in one. Absent gives Install, equal gives
// UpToDate, and higher gives Newer(found, built-in). Lower gives Upgrade with every step from
// database+1 up to built-in: 4 yields 5 through 13, nine steps, and 12 yields just {13}.
TEST(UpgradeAction, PlansFromTheRecordedVersion) {
  using A = UpgradeAction;
  struct Case {
    std::optional<std::uint64_t> database;
    A expected;
  };
  const Case cases[] = {
      {std::nullopt, {A::Install{13}}},
      {13, {A::UpToDate{13}}},
      {14, {A::Newer{14, 13}}},
      {12, {A::Upgrade{12, 13, {13}}}},
      {4, {A::Upgrade{4, 13, {5, 6, 7, 8, 9, 10, 11, 12, 13}}}},
  };
  // value_or(0) only labels the failure output, so the absent case prints as 0.
  for (const auto& c : cases) EXPECT_EQ(A::plan(c.database, 13), c.expected) << c.database.value_or(0);
}

// The threshold is inclusive: 150000 passes and 149999 fails. An unknown version (absent) is
// refused as well, reported with found 0 against required 150000.
TEST(Checks, ServerVersionThreshold) {
  EXPECT_TRUE(pool::require_server_version(150000).ok());
  EXPECT_TRUE(pool::require_server_version(170002).ok());
  for (auto found : {std::optional<std::int32_t>(149999), std::optional<std::int32_t>()}) {
    auto refused = pool::require_server_version(found);
    ASSERT_FALSE(refused.ok());
    const auto* old = refused.error().as<DbError::PostgresTooOld>();
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->found, found.value_or(0));
    EXPECT_EQ(old->required, 150000);
  }
}

// Only decimal digits pass, and leading zeros are allowed: "0013" gives 13. Empty text, blanks,
// signs, a decimal point and 18446744073709551616, which is 2^64 and one past the largest
// std::uint64_t, are all refused.
TEST(Checks, StoredNumbersAreDecimalDigitsOnly) {
  EXPECT_EQ(pool::parse_system_number("db_version", "13").value(), 13u);
  EXPECT_EQ(pool::parse_system_number("db_version", "0013").value(), 13u);
  for (const std::string& text :
       std::vector<std::string>{"", "2 ", " 2", "two", "-1", "+2", "1.0", "18446744073709551616"}) {
    auto refused = pool::parse_system_number("plomtrix_version", text);
    ASSERT_FALSE(refused.ok()) << text;
    ASSERT_NE(refused.error().as<DbError::InvalidSystemRow>(), nullptr);
    // The row field holds the whole message. That message quotes both the name passed in and the
    // text that was refused.
    EXPECT_EQ(refused.error().as<DbError::InvalidSystemRow>()->row,
              "'plomtrix_version' value '" + text + "' must be an integer");
  }
}
