#pragma once
// A test schema holding the complete current catalogue, installed as the
// upgrade flow installs it: the system table first, then the install script in
// one transaction.
#include "catalogue_contents.h"
#include "qv_database/connection.h"
#include "qv_schema/schema/catalogue/current.h"
#include "test_database.h"

namespace qv_test {

class InstalledCatalogue : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (HasFatalFailure()) return;
    c_ = std::make_unique<Connection>(connect());
    // The group role of the across-projects policies exists once per server.
    must(*c_,
         "DO $$ BEGIN CREATE ROLE qv_across_projects NOLOGIN; "
         "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$");
    must(*c_, "CREATE TABLE plomtrix_system (name text NOT NULL PRIMARY KEY, value text NULL)");
    must(*c_, "BEGIN");
    set_default_admin_hash(*c_);
    auto installed = qv_database::connection::execute_batch(
        *c_, qv_schema::schema::install_script(qv_schema::schema::catalogue::source()));
    ASSERT_TRUE(installed.ok()) << installed.error().to_string();
    must(*c_, "COMMIT");
  }

  Connection& db() { return *c_; }

 private:
  std::unique_ptr<Connection> c_;
};

}  // namespace qv_test
