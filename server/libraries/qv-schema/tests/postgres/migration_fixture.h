#pragma once
// A test schema holding a version-4 catalogue with a small data set, owned by
// a role of its own that is no superuser but a member of qv_across_projects,
// as the catalogue's owner is; and the means to upgrade it as the upgrade flow
// does and to compare it with a fresh install of today's catalogue.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "qv_database/connection.h"
#include "qv_schema/schema/archive/v4.h"
#include "qv_schema/schema/current.h"
#include "test_database.h"
#include "version4_data.h"

namespace qv_test {

// The statements of a schema-only dump, normalised for order: comments,
// settings and ownership left out, the schema's name replaced by SCHEMA, one
// entry per statement.
using SchemaDump = std::multiset<std::string>;

inline SchemaDump schema_dump(const std::string& server, const std::string& schema) {
  const char* bin = std::getenv("QV_POSTGRES_BIN");
  std::string command = fmt::format("{}/pg_dump --schema-only --no-owner --no-privileges --schema='{}' --dbname='{}' 2>&1",
                                    bin ? bin : "/usr/lib/postgresql/15/bin", schema, server);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string text;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, n);
  EXPECT_EQ(pclose(pipe.release()), 0) << command << "\n" << text;

  SchemaDump out;
  std::string statement;
  bool in_body = false;  // inside $$ ... $$, where a line may end in ';'
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!in_body && (line.empty() || line.starts_with("--") || line.starts_with("\\") || line.starts_with("SET ") ||
                     line.starts_with("SELECT pg_catalog.set_config"))) {
      continue;
    }
    for (std::size_t at = line.find("$$"); at != std::string::npos; at = line.find("$$", at + 2)) in_body = !in_body;
    for (std::size_t at = line.find(schema + "."); at != std::string::npos; at = line.find(schema + ".", at)) {
      line.replace(at, schema.size(), "SCHEMA");
    }
    statement += statement.empty() ? line : "\n" + line;
    if (!in_body && line.ends_with(";")) {
      if (!statement.starts_with("CREATE SCHEMA ")) out.insert(statement);
      statement.clear();
    }
  }
  return out;
}

// The entries of `a` that `b` lacks.
inline std::vector<std::string> only_in(const SchemaDump& a, const SchemaDump& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// What an upgraded catalogue keeps apart from a fresh install: one line of a
// CREATE TABLE each, as the migration steps leave it and as a fresh install
// writes it.
struct KnownDifference {
  std::string upgraded;
  std::string fresh;
};

inline const std::vector<KnownDifference>& known_differences() {
  static const std::vector<KnownDifference> list = {
      // The step into version 8 gives logical runs that named no function
      // version a stand-in number, and leaves it as the column's default.
      {"    function_version_id bigint DEFAULT '197001010000000001'::bigint NOT NULL,",
       "    function_version_id bigint NOT NULL,"},
      // The step into version 13 adds the workers' failure count with its
      // default, 0 in every existing row, but without NOT NULL.
      {"    failures integer DEFAULT 0,", "    failures integer DEFAULT 0 NOT NULL,"},
  };
  return list;
}

// The upgraded schema is the fresh one but for the known differences, each of
// which it shows.
inline void expect_fresh_but_known(SchemaDump upgraded, const SchemaDump& fresh) {
  for (const auto& known : known_differences()) {
    auto holder = std::find_if(upgraded.begin(), upgraded.end(),
                               [&](const std::string& s) { return s.find(known.upgraded + "\n") != std::string::npos; });
    if (holder == upgraded.end()) {
      ADD_FAILURE() << "the upgraded schema no longer has: " << known.upgraded;
      continue;
    }
    std::string statement = *holder;
    statement.replace(statement.find(known.upgraded), known.upgraded.size(), known.fresh);
    upgraded.erase(holder);
    upgraded.insert(statement);
  }
  for (const auto& s : only_in(upgraded, fresh)) ADD_FAILURE() << "only in the upgraded schema:\n" << s;
  for (const auto& s : only_in(fresh, upgraded)) ADD_FAILURE() << "only in a fresh install:\n" << s;
}

// The recorded schema version.
inline std::string db_version(Connection& c) {
  return scalar(c, "SELECT value FROM plomtrix_system WHERE name = 'db_version'");
}

// Every base table of the connection's schema and its number of rows.
inline std::map<std::string, std::string> row_counts(Connection& c) {
  std::map<std::string, std::string> out;
  for (const auto& table : column_of(c, "SELECT relname FROM pg_class WHERE relkind = 'r' AND "
                                        "relnamespace = current_schema()::regnamespace")) {
    out[table] = scalar(c, fmt::format("SELECT count(*) FROM \"{}\"", table));
  }
  return out;
}

// Every base table of the connection's schema and a digest of its rows: the
// md5 of the sorted row texts. `volatile_columns` ("table.column") are left
// out.
inline std::map<std::string, std::string> data_digest(Connection& c, const std::set<std::string>& volatile_columns = {}) {
  std::map<std::string, std::vector<std::string>> columns;
  auto listing = must(c, "SELECT c.table_name, c.column_name FROM information_schema.columns c "
                         "JOIN information_schema.tables t USING (table_schema, table_name) "
                         "WHERE c.table_schema = current_schema() AND t.table_type = 'BASE TABLE' "
                         "ORDER BY c.table_name, c.ordinal_position");
  for (int r = 0; r < listing.rows(); ++r) {
    std::string table(listing.text(r, 0)), column(listing.text(r, 1));
    if (!volatile_columns.contains(table + "." + column)) columns[table].push_back("\"" + column + "\"");
  }
  std::map<std::string, std::string> out;
  for (const auto& [table, list] : columns) {
    out[table] = scalar(c, fmt::format("SELECT md5(coalesce(string_agg(r::text, E'\\n' ORDER BY r::text), '')) "
                                       "FROM (SELECT {} FROM \"{}\") r",
                                       fmt::join(list, ", "), table));
  }
  return out;
}

class Version4Catalogue : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (HasFatalFailure()) return;
    owner_ = schema() + "_owner";
    auto admin = connect();
    // The group role of the across-projects policies exists once per server.
    must(admin, "DO $$ BEGIN CREATE ROLE qv_across_projects NOLOGIN; "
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
    for (const auto& extra : extra_schemas_) (void)admin.query(fmt::format("DROP SCHEMA IF EXISTS \"{}\" CASCADE", extra));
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
    install(c, qv_schema::schema::archive::v4::source(), version4::data());
    return c;
  }

  // The dump of a fresh install of today's catalogue by the same owner.
  SchemaDump fresh_dump() {
    auto fresh = extra_schema("fresh");
    auto c = as_owner(fresh);
    install(c, qv_schema::schema::current::source());
    return schema_dump(server(), fresh);
  }

 private:
  // The system table, then the source's install script, its version and the
  // extra statements, in one transaction.
  static void install(Connection& c, const qv_schema::schema::SchemaSource& source,
                      const std::vector<std::string>& extra = {}) {
    must(c, "CREATE TABLE plomtrix_system (name text NOT NULL PRIMARY KEY, value text NULL)");
    must(c, "BEGIN");
    auto script = qv_schema::schema::install_script(source);
    script.push_back(fmt::format("INSERT INTO plomtrix_system VALUES ('db_version', '{}')", source.current_version()));
    script.insert(script.end(), extra.begin(), extra.end());
    auto installed = qv_database::connection::execute_batch(c, script);
    ASSERT_TRUE(installed.ok()) << installed.error().to_string();
    must(c, "COMMIT");
  }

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
inline qv_database::client::Result<void> run_steps(Connection& c, std::uint64_t from, std::uint64_t to,
                                                   const qv_schema::schema::SchemaSource& derived_from, bool rebuild) {
  using qv_database::connection::execute_batch;
  const auto& source = qv_schema::schema::current::source();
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
  const auto& source = qv_schema::schema::current::source();
  return run_steps(c, from, source.current_version(), source, true);
}

}  // namespace qv_test
