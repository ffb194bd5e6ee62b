#pragma once
// A test schema holding a version-4 catalogue with a small data set, owned by
// a role of its own that is no superuser but a member of qv_across_projects,
// as the catalogue's owner is; and the means to upgrade it as the upgrade flow
// does and to compare it with a fresh install of today's catalogue.
#include <memory>
#include <string>
#include <vector>

#include "catalogue_contents.h"
#include "qv_database/connection.h"
#include "qv_schema/schema/archive/v4.h"
#include "qv_schema/schema/catalogue/current.h"
#include "version4_data.h"

namespace qv_test {

class Version4Catalogue : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (HasFatalFailure()) return;
    owner_ = schema() + "_owner";
    auto admin = connect();
    // The group role of the across-projects policies exists once per server.
    must(admin,
         "DO $$ BEGIN CREATE ROLE qv_across_projects NOLOGIN; "
         "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$");
    must(admin, fmt::format("CREATE ROLE \"{}\" NOLOGIN NOBYPASSRLS IN ROLE qv_across_projects", owner_));
    must(admin, fmt::format("GRANT CREATE, USAGE ON SCHEMA \"{}\" TO \"{}\"", schema(), owner_));
    c_ = std::make_unique<Connection>(install_version4(schema()));
  }

  void TearDown() override {
    c_.reset();
    PostgresTest::TearDown();
    if (owner_.empty()) return;
    auto admin = connect_or_fail(server());
    for (const auto& extra : extra_schemas_)
      (void)admin.query(fmt::format("DROP SCHEMA IF EXISTS \"{}\" CASCADE", extra));
    (void)admin.query(fmt::format("DROP ROLE IF EXISTS \"{}\"", owner_));
  }

  // The test's schema, holding version 4 and the data set.
  Connection& db() { return *c_; }

  // A connection acting as the catalogue's owner (no superuser, a member of
  // qv_across_projects), its search path `schema`, its time zone UTC.
  Connection as_owner(const std::string& schema) {
    auto c = connect_or_fail(fmt::format("{} options='-csearch_path={} -ctimezone=UTC'", server(), schema));
    must(c, fmt::format("SET ROLE \"{}\"", owner_));
    return c;
  }

  // One more empty schema for the owner, dropped when the test ends.
  std::string extra_schema(const std::string& suffix) {
    std::string name = schema() + "_" + suffix;
    auto admin = connect_or_fail(server());
    must(admin, fmt::format("CREATE SCHEMA \"{}\"", name));
    must(admin, fmt::format("GRANT CREATE, USAGE ON SCHEMA \"{}\" TO \"{}\"", name, owner_));
    extra_schemas_.push_back(name);
    return name;
  }

  // Version 4 with the data set in `schema`.
  Connection install_version4(const std::string& schema) {
    auto c = as_owner(schema);
    install_catalogue(c, qv_schema::schema::archive::v4::source(), version4::data());
    return c;
  }

  // The dump of a fresh install of today's catalogue by the same owner.
  SchemaDump fresh_dump() {
    auto fresh = extra_schema("fresh");
    auto c = as_owner(fresh);
    install_catalogue(c, qv_schema::schema::catalogue::source());
    return schema_dump(server(), fresh);
  }

 private:
  std::string owner_;
  std::vector<std::string> extra_schemas_;
  std::unique_ptr<Connection> c_;
};

// Migrates from version `from` to `to` inside the connection's open
// transaction, as the upgrade flow does: the retired objects of the steps (the
// last step's first) and then every derived object of `derived_from` dropped,
// the steps run in ascending order; then, when `rebuild`, the version recorded
// and today's derived objects created again. Without it the catalogue stays at
// `to` with no derived objects at all: no source defines those of `to`.
// (qv_database's tests take version 4 through the upgrade flow itself.)
inline qv_database::client::Result<void> run_steps(Connection& c, std::uint64_t from, std::uint64_t to,
                                                   const qv_schema::schema::SchemaSource& derived_from, bool rebuild) {
  using qv_database::connection::execute_batch;
  const auto& source = qv_schema::schema::catalogue::source();
  std::vector<qv_schema::schema::Delta> steps;
  for (auto v = from + 1; v <= to; ++v) steps.push_back(source.delta(v));
  std::vector<std::string> drops;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    drops.insert(drops.end(), step->retired.begin(), step->retired.end());
  }
  auto dropped = qv_schema::schema::derived_scripts(derived_from).drop;
  drops.insert(drops.end(), dropped.begin(), dropped.end());
  if (auto done = execute_batch(c, drops); !done.ok()) return done;
  for (const auto& step : steps) {
    if (auto done = execute_batch(c, step.up); !done.ok()) return done;
  }
  if (!rebuild) return {};
  if (auto done = execute_batch(c, {fmt::format("INSERT INTO plomtrix_system (name, value) VALUES ('db_version', '{}') "
                                                "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                                                to)});
      !done.ok()) {
    return done;
  }
  return execute_batch(c, qv_schema::schema::derived_scripts(source).create);
}

// The upgrade flow's migration to today's catalogue.
inline qv_database::client::Result<void> upgrade_steps(Connection& c, std::uint64_t from) {
  const auto& source = qv_schema::schema::catalogue::source();
  return run_steps(c, from, source.current_version(), source, true);
}

}  // namespace qv_test
