#pragma once
// A test's own component schema, its roles and its pools on the test server.
// Roles are global to the server, so each test names them after its schema
// and drops them at the end; the group role qv_across_projects is shared.
#include <mutex>
#include <string>
#include <vector>

#include "qv_common/log/log.h"
#include "qv_database/components/admin_pool.h"
#include "qv_database/components/apiserver.h"
#include "qv_database/components/upgrade.h"
#include "qv_database/pool/pool.h"
#include "qv_database/pool/serving.h"
#include "test_database.h"

namespace qv_test {

// Every event while it lives, as "message field=value ..." lines.
class AllEvents {
 public:
  AllEvents() {
    previous_ = qv_common::log::set_sink([this](const qv_common::log::Event& e) {
      std::string line(qv_common::log::level_name(e.level));
      line += " " + std::string(e.target) + " " + e.message;
      for (const auto& f : e.fields) line += " " + f.name + "=" + f.value.display();
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    });
  }
  ~AllEvents() { qv_common::log::set_sink(std::move(previous_)); }
  AllEvents(const AllEvents&) = delete;
  AllEvents& operator=(const AllEvents&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines that start with `prefix` (level, target and message).
  std::vector<std::string> starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }
  bool any_contains(const std::string& text) {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  qv_common::log::Sink previous_;
};

class ComponentTest : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (HasFatalFailure()) return;
    su_ = std::make_unique<Connection>(connect_or_fail(server()));
    app_ = schema() + "_app";
    owner_ = schema() + "_owner";
    in_project_ = schema() + "_rw";
    across_ = schema() + "_all";
  }

  void TearDown() override {
    if (su_) {
      (void)su_->query(fmt::format("DROP SCHEMA IF EXISTS \"{}\" CASCADE", app_));
      // every role named after the test's schema
      for (const auto& role :
           column_of(*su_, "SELECT rolname FROM pg_roles WHERE starts_with(rolname, $1)", {schema() + "_"})) {
        on_the_database_row(fmt::format("DROP OWNED BY \"{}\" CASCADE", role));
        must(*su_, fmt::format("DROP ROLE \"{}\"", role));
      }
    }
    PostgresTest::TearDown();
  }

  Connection& su() { return *su_; }
  const std::string& app() const { return app_; }
  const std::string& owner() const { return owner_; }
  const std::string& in_project() const { return in_project_; }
  const std::string& across() const { return across_; }
  qv_database::components::RlsRoles roles() const { return {in_project_, across_}; }

  qv_database::components::ProvisionRequest request(std::string password) const {
    return {app_, owner_, std::move(password), roles()};
  }

  // A connection string of `user` whose names resolve in the app schema.
  std::string conninfo_of(const std::string& user, const std::string& options = "") const {
    return fmt::format("{} user={} options='-csearch_path={} {}'", server(), user, app_, options);
  }

  // The administrator: the server's superuser, or a login role with CREATEROLE
  // that may create schemas in the database.
  std::string make_admin(bool superuser) {
    if (superuser) return "postgres";
    auto admin = schema() + "_admin";
    must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN CREATEROLE", admin));
    grant_create_on_database(admin);
    return admin;
  }

  // Lets `role` create schemas in the test database.
  void grant_create_on_database(const std::string& role) {
    on_the_database_row(fmt::format(
        "DO $$ BEGIN EXECUTE format('GRANT CREATE ON DATABASE %I TO %I', current_database(), '{}'); END $$", role));
  }

  // Runs a statement that may rewrite the database's own catalogue row (a
  // grant on the database, or DROP OWNED revoking one). Two such statements at
  // once fail with "tuple concurrently updated", so the tests that share the
  // database take turns.
  void on_the_database_row(const std::string& sql) {
    must(su(), "BEGIN");
    must(su(), "SELECT pg_advisory_xact_lock(7146220017)");
    must(su(), sql);
    must(su(), "COMMIT");
  }

  qv_database::components::AdminPool admin_pool(const std::string& user, const std::string& options = "") const {
    return qv_database::components::AdminPool(
        qv_database::pool::Pool::create({conninfo_of(user, options), 3, std::chrono::milliseconds(10000)}),
        qv_database::config::Schema(app_), roles());
  }

  // Provisions the app schema as `admin_name` and hands out its admin pool.
  qv_database::components::AdminPool provisioned(const std::string& admin_name) {
    auto admin = admin_pool(admin_name);
    auto done = qv_database::components::ApiserverComponent().provision(admin, request("Provisioned-Secret"));
    EXPECT_TRUE(done.ok()) << done.error().to_string();
    return admin;
  }

  // Installs the catalogue as an upgrade does, and commits.
  void install(const qv_database::components::AdminPool& admin) {
    auto transaction = qv_database::components::UpgradeTransaction::begin(admin);
    ASSERT_TRUE(transaction.ok()) << transaction.error().to_string();
    auto upgraded = qv_database::components::ApiserverComponent().upgrade(*transaction);
    ASSERT_TRUE(upgraded.ok()) << upgraded.error().to_string();
    auto committed = transaction->commit();
    ASSERT_TRUE(committed.ok()) << committed.error().to_string();
  }

  // A login role that can use the in-project role, as a service would.
  qv_database::pool::QvPool serving_pool(const std::string& attributes = "", bool with_setting = true) {
    auto user = schema() + "_serving";
    must(su(), fmt::format("CREATE ROLE \"{}\" LOGIN {}", user, attributes));
    must(su(), fmt::format("GRANT \"{}\" TO \"{}\"", in_project_, user));
    auto options = with_setting ? "-cqv.in_project_role=" + in_project_ : std::string();
    return qv_database::pool::QvPool(
        qv_database::pool::Pool::create({conninfo_of(user, options), 2, std::chrono::milliseconds(10000)}));
  }

 private:
  std::unique_ptr<Connection> su_;
  std::string app_, owner_, in_project_, across_;
};

}  // namespace qv_test
