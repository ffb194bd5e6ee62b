#pragma once
// What a catalogue schema holds, for comparing catalogues on the test server:
// its schema-only dump, normalised for order, and the rows of its tables.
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
#include "qv_schema/schema/current/users.h"
#include "qv_schema/schema/source.h"
#include "test_database.h"

namespace qv_test {

// The statements of a schema-only dump, normalised for order: comments,
// settings and ownership left out, the schema's name replaced by SCHEMA, one
// entry per statement.
using SchemaDump = std::multiset<std::string>;

inline SchemaDump schema_dump(const std::string& server, const std::string& schema) {
  const char* bin = std::getenv("QV_POSTGRES_BIN");
  std::string command =
      fmt::format("{}/pg_dump --schema-only --no-owner --no-privileges --schema='{}' --dbname='{}' 2>&1",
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

// Places the default administrator's hash where the current catalogue's seed
// reads it, for the open transaction.
inline void set_default_admin_hash(Connection& c) {
  namespace users = qv_schema::schema::current::users;
  auto set =
      qv_database::connection::set_local_secret(c, users::kAdminPasswordHashSetting, users::kDefaultAdminPasswordHash);
  ASSERT_TRUE(set.ok()) << set.error().to_string();
}

// The upgraded schema is exactly the fresh one.
inline void expect_same_schema(const SchemaDump& upgraded, const SchemaDump& fresh) {
  for (const auto& s : only_in(upgraded, fresh)) ADD_FAILURE() << "only in the upgraded schema:\n" << s;
  for (const auto& s : only_in(fresh, upgraded)) ADD_FAILURE() << "only in a fresh install:\n" << s;
}

// The system table, then the source's install script, its version and the
// extra statements, in one transaction whose administrator's hash setting is
// the default.
inline void install_catalogue(Connection& c, const qv_schema::schema::SchemaSource& source,
                              const std::vector<std::string>& extra = {}) {
  must(c, "CREATE TABLE plomtrix_system (name text NOT NULL PRIMARY KEY, value text NULL)");
  must(c, "BEGIN");
  set_default_admin_hash(c);
  auto script = qv_schema::schema::install_script(source);
  script.push_back(fmt::format("INSERT INTO plomtrix_system VALUES ('db_version', '{}')", source.current_version()));
  script.insert(script.end(), extra.begin(), extra.end());
  auto installed = qv_database::connection::execute_batch(c, script);
  ASSERT_TRUE(installed.ok()) << installed.error().to_string();
  must(c, "COMMIT");
}

// The recorded schema version.
inline std::string db_version(Connection& c) {
  return scalar(c, "SELECT value FROM plomtrix_system WHERE name = 'db_version'");
}

// Every base table of the connection's schema and its number of rows.
inline std::map<std::string, std::string> row_counts(Connection& c) {
  std::map<std::string, std::string> out;
  for (const auto& table : column_of(c,
                                     "SELECT relname FROM pg_class WHERE relkind = 'r' AND "
                                     "relnamespace = current_schema()::regnamespace")) {
    out[table] = scalar(c, fmt::format("SELECT count(*) FROM \"{}\"", table));
  }
  return out;
}

// Every base table of the connection's schema and a digest of its rows: the
// md5 of the sorted row texts. `volatile_columns` ("table.column") are left
// out.
inline std::map<std::string, std::string> data_digest(Connection& c,
                                                      const std::set<std::string>& volatile_columns = {}) {
  std::map<std::string, std::vector<std::string>> columns;
  auto listing = must(c,
                      "SELECT c.table_name, c.column_name FROM information_schema.columns c "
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

}  // namespace qv_test
