// The installed current catalogue at work, as an application role would use it:
// row-level security, status whitelists, versioning and the views.
#include <gtest/gtest.h>

#include <set>

#include "catalogue_fixture.h"

using namespace qv_test;
using qv_schema::builder::Values;

namespace {

// Rows refer to this id, but no users row has it. The views must then show it in brackets instead
// of a name.
const char* kMissingUser = "no-such-user";

// A small world of two projects, written as the superuser (which bypasses
// row-level security), and two roles: one confined to its project, one member
// of qv_across_projects.
class Application : public InstalledCatalogue {
 protected:
  // The setup stops if the base install failed fatally. Both roles are NOLOGIN and are reached
  // through SET ROLE, and their names come from the schema name. The world rows are inserted
  // through db(): execution 2 and the users row point at the missing user, and collection c2 has
  // its own base path while c1 has none.
  void SetUp() override {
    InstalledCatalogue::SetUp();
    if (HasFatalFailure()) return;
    app_role_ = schema() + "_app";
    across_role_ = schema() + "_all";
    auto& c = db();
    must(c, fmt::format("CREATE ROLE \"{}\" NOLOGIN", app_role_));
    must(c, fmt::format("CREATE ROLE \"{}\" NOLOGIN IN ROLE qv_across_projects", across_role_));
    for (const auto& role : {app_role_, across_role_}) {
      must(c, fmt::format("GRANT USAGE ON SCHEMA \"{}\" TO \"{}\"", schema(), role));
      must(c, fmt::format("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA \"{}\" TO \"{}\"", schema(),
                          role));
    }
    for (const char* sql : {
             "INSERT INTO users VALUES ('u1', 'ann', 'Ann', NULL, now(), '00000000000000000000000000', now(), "
             "'no-such-user', '!', now(), false, true, false)",
             "INSERT INTO projects VALUES ('p1', 'one', '', '/p1', now(), 'u1', now(), 'u1', NULL), "
             "('p2', 'two', '', '/p2', now(), 'u1', now(), 'u1', NULL)",
             "INSERT INTO groups VALUES ('g1', 'p1', 'g one', '', now(), 'u1', now(), 'u1', false, 'k'), "
             "('g2', 'p2', 'g two', '', now(), 'u1', now(), 'u1', false, 'k')",
             "INSERT INTO connections VALUES ('k1', 'p1', 's3', now(), 'u1', now(), 'u1')",
             "INSERT INTO collections VALUES ('c1', 'p1', 'c one', '', now(), 'u1', now(), 'u1', NULL, 'g1', NULL, "
             "'t', 'k1'), "
             "('c2', 'p2', 'c two', '', now(), 'u1', now(), 'u1', NULL, 'g2', '/own', 't', NULL)",
             "INSERT INTO functions VALUES (1, 'p1', 'c1', 'f', 'd', 'dec', 'rv', 'F1', NULL, 's1', '/s', 'v1', 'b1', "
             "'code', to_timestamp(10), 'u1', 'S', NULL, NULL, true, 'infinity', 'T', NULL)",
             "INSERT INTO executions (id, project_id, name, collection_id, function_version_id, triggered_on, "
             "triggered_by_id) VALUES (1, 'p1', 'e1', 'c1', 1, now(), 'u1'), (2, 'p1', 'e2', 'c1', 1, now(), "
             "'no-such-user')",
             "INSERT INTO transactions (id, project_id, collection_id, execution_id, transaction_by, transaction_key, "
             "triggered_on, triggered_by_id, group_id) VALUES (1, 'p1', 'c1', 1, 'by', 'key', now(), 'u1', 'g1')",
         }) {
      must(c, sql);
    }
  }

  // Roles live outside any schema, so they are dropped separately on a fresh connection. An empty
  // app_role_ means SetUp stopped before naming them. Each drop result is discarded, so a failed
  // drop does not fail the test.
  void TearDown() override {
    InstalledCatalogue::TearDown();
    if (app_role_.empty()) return;
    auto c = connect_or_fail(server());
    for (const auto& role : {app_role_, across_role_}) (void)c.query(fmt::format("DROP ROLE IF EXISTS \"{}\"", role));
  }

  // A connection acting as the application role inside `project`.
  Connection as_app(const std::string& project) {
    // set_config with false keeps app.project_id for the whole session, not one transaction. The
    // policies and the project_id default read it.
    auto c = connect();
    must(c, fmt::format("SET ROLE \"{}\"", app_role_));
    must(c, "SELECT set_config('app.project_id', $1, false)", {project});
    return c;
  }

  // This role sets no project and relies only on its membership in qv_across_projects.
  Connection as_across() {
    auto c = connect();
    must(c, fmt::format("SET ROLE \"{}\"", across_role_));
    return c;
  }

  // project_id is left out so it comes from the connection's setting, and callers must pass an
  // as_app connection. The function id is 'F' || id, so run 101 gets 'F101'.
  static void insert_run(Connection& c, int id, const std::string& status, int execution = 1) {
    must(c,
         "INSERT INTO logical_function_runs (id, collection_id, execution_id, transaction_id, function_id, "
         "function_version_id, trigger, triggered_on, triggered_by_id, status, group_id) "
         "VALUES ($1, 'c1', $2, 1, 'F' || $1, 1, 'M', now(), 'u1', $3, 'g1')",
         {id, execution, status});
  }

  // The attempt is open (valid_to is infinity) and starts at valid_from epoch seconds. It links to
  // run `run`, which must already exist.
  static void insert_attempt(Connection& c, int id, int run, const std::string& status, int valid_from) {
    must(c,
         "INSERT INTO physical_function_runs (id, collection_id, function_version_id, execution_id, "
         "transaction_id, valid_from, triggered_by_id, trigger, function_id, status, base_path, "
         "logical_function_run_id, valid_to) "
         "VALUES ($1, 'c1', 1, 1, 1, to_timestamp($4), 'u1', 'M', 'F1', $3, '/', $2, 'infinity')",
         {id, run, status, valid_from});
  }

  std::string app_role_;
  std::string across_role_;
};

// An instant as whole epoch seconds, or "inf".
std::string epoch(const char* column) {
  // The column text appears twice through the {0} placeholder. Infinity becomes "inf", and any
  // other instant becomes whole epoch seconds, so to_timestamp(20) reads "20".
  return fmt::format("CASE WHEN {0} = 'infinity' THEN 'inf' ELSE extract(epoch FROM {0})::bigint::text END", column);
}

// Used to compare results whose row order is not fixed.
std::set<std::string> set_of(std::vector<std::string> items) { return {items.begin(), items.end()}; }

}  // namespace

// As p1, the rows of p2 are filtered out. Updates and deletes aimed at them affect zero rows
// instead of failing, while a write whose new row lands in p2 fails the policy check with SQLSTATE
// 42501.
TEST_F(Application, RowsOfAnotherProjectAreInvisibleAndCannotBeWritten) {
  auto c = as_app("p1");
  EXPECT_EQ(column_of(c, "SELECT id FROM groups"), std::vector<std::string>{"g1"});
  EXPECT_EQ(column_of(c, "SELECT id FROM collections__with_names"), std::vector<std::string>{"c1"});
  EXPECT_EQ(must(c, "UPDATE groups SET description = 'x' WHERE id = 'g2'").rows_affected(), 0u);
  EXPECT_EQ(must(c, "DELETE FROM collections WHERE id = 'c2'").rows_affected(), 0u);
  auto foreign = refused(c, "INSERT INTO groups VALUES ('g3', 'p2', 'x', '', now(), 'u1', now(), 'u1', false, 'k')");
  EXPECT_EQ(foreign.sqlstate, "42501");
  EXPECT_EQ(foreign.message, "new row violates row-level security policy for table \"groups\"");
  EXPECT_EQ(refused(c, "UPDATE groups SET project_id = 'p2' WHERE id = 'g1'").sqlstate, "42501");
  // Tables without a project are shared.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM projects"), "2");
  // The superuser bypasses the policy and confirms that g2 and c2 were left untouched.
  auto root = connect();
  EXPECT_EQ(scalar(root, "SELECT description FROM groups WHERE id = 'g2'"), "");
  EXPECT_EQ(scalar(root, "SELECT count(*) FROM collections"), "2");
}

// The inserted group names no project, so it takes the value of app.project_id.
TEST_F(Application, ProjectIdDefaultsFromTheSetting) {
  auto c = as_app("p1");
  must(c,
       "INSERT INTO groups (id, name, description, created_on, created_by_id, modified_on, modified_by_id, system, "
       "kind) VALUES ('g3', 'g three', '', now(), 'u1', now(), 'u1', false, 'k')");
  EXPECT_EQ(scalar(c, "SELECT project_id FROM groups WHERE id = 'g3'"), "p1");
  // An empty setting gives no project at all, and a row without one belongs
  // to no project the policy lets anybody write.
  auto none = as_app("");
  // With an empty setting, the new row gets no project and no policy accepts it. The same session
  // also reads no groups.
  EXPECT_EQ(refused(none,
                    "INSERT INTO groups (id, name, description, created_on, created_by_id, modified_on, "
                    "modified_by_id, system, kind) VALUES ('g4', 'g four', '', now(), 'u1', now(), 'u1', false, 'k')")
                .sqlstate,
            "42501");
  EXPECT_EQ(scalar(none, "SELECT count(*) FROM groups"), "0");
  // Read as superuser, this shows the refused insert left no row behind.
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM groups WHERE project_id IS NULL OR id = 'g4'"), "0");
}

// Membership in qv_across_projects lets the role read and write rows of both projects without any
// project setting.
TEST_F(Application, AMemberOfTheAcrossProjectsGroupSeesEveryProject) {
  auto c = as_across();
  EXPECT_EQ(set_of(column_of(c, "SELECT id FROM groups")), (std::set<std::string>{"g1", "g2"}));
  must(c, "INSERT INTO groups VALUES ('g3', 'p2', 'x', '', now(), 'u1', now(), 'u1', false, 'k')");
  must(c, "UPDATE collections SET description = 'both' WHERE id IN ('c1', 'c2')");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM collections WHERE description = 'both'"), "2");
}

TEST_F(Application, StatusMovesFollowTheirWhitelists) {
  using Moves = std::set<std::pair<std::string, std::string>>;
  const Moves runs = {{"S", "RR"}, {"S", "H"},  {"S", "RS"},  {"S", "X"},  {"RR", "S"},  {"RR", "R"}, {"RR", "E"},
                      {"RR", "F"}, {"RR", "H"}, {"RR", "RS"}, {"RR", "X"}, {"RS", "RR"}, {"RS", "H"}, {"RS", "X"},
                      {"R", "D"},  {"R", "E"},  {"R", "F"},   {"R", "H"},  {"R", "RS"},  {"R", "X"},  {"D", "C"},
                      {"D", "H"},  {"D", "RS"}, {"D", "X"},   {"C", "Y"},  {"E", "H"},   {"E", "RS"}, {"E", "X"},
                      {"F", "D"},  {"F", "H"},  {"F", "RS"},  {"F", "X"},  {"H", "RS"},  {"H", "X"}};
  // attempts, f_workers and ct_workers are the allowed moves for physical_function_runs and for
  // worker types F and CT.
  const Moves attempts = {{"RR", "DP"}, {"RR", "F"}, {"DP", "R"}, {"DP", "F"}, {"R", "D"}, {"R", "F"}};
  const Moves f_workers = {{"RR", "R"}, {"RR", "F"}, {"R", "D"}, {"R", "F"}};
  const Moves ct_workers = {{"S", "RR"},  {"RR", "R"},  {"RR", "F"},  {"R", "D"},     {"R", "F"},    {"D", "R"},
                            {"D", "F"},   {"F", "R"},   {"F", "D"},   {"S", "SP"},    {"S", "SPS"},  {"RR", "SPS"},
                            {"R", "SPS"}, {"D", "SPS"}, {"F", "SPS"}, {"SPS", "SPR"}, {"SPS", "SP"}, {"SPR", "SP"}};
  // Type ST allows the CT moves except D to R and F to D.
  Moves st_workers = ct_workers;
  st_workers.erase({"D", "R"});
  st_workers.erase({"F", "D"});
  // The sizes guard the tables against a lost or duplicated pair.
  ASSERT_EQ(runs.size(), 34u);
  ASSERT_EQ(st_workers.size(), 16u);

  auto c = as_app("p1");
  // One counter runs through every check, so each inserted row gets a fresh id. For
  // logical_function_runs, 11 statuses give 121 rows with ids 101 to 221, and the attempt check's
  // runs start after them.
  int id = 100;
  // Every move between the statuses: the listed ones and staying put pass, every other one is refused.
  auto check = [&](const char* table, const Moves& allowed, const std::vector<std::string>& statuses,
                   const std::function<void(int, const std::string&)>& insert) {
    // Every ordered pair of statuses gets a new row that starts in `from` and tries to move to
    // `to`. Staying put always passes, and a refused move must name the table and both statuses.
    for (const auto& from : statuses) {
      for (const auto& to : statuses) {
        insert(++id, from);
        auto moved = c.query(fmt::format("UPDATE {} SET status = $1 WHERE id = $2", table), {to, id});
        bool expected = from == to || allowed.count({from, to});
        EXPECT_EQ(moved.ok(), expected) << table << " " << from << " -> " << to;
        if (!moved.ok() && !expected) {
          EXPECT_EQ(moved.error().message, fmt::format("{}.status cannot move from {} to {}", table, from, to));
        }
      }
    }
  };
  check("logical_function_runs", runs, {"S", "RR", "RS", "R", "D", "C", "E", "F", "H", "X", "Y"},
        [&](int i, const std::string& status) { insert_run(c, i, status); });
  // Each attempt needs its own run with the same id, so the run is inserted first in status S.
  check("physical_function_runs", attempts, {"RR", "DP", "R", "D", "F"}, [&](int i, const std::string& status) {
    insert_run(c, i, "S");
    insert_attempt(c, i, i, status, 10);
  });
  const std::vector<std::string> worker_statuses = {"S", "RR", "R", "D", "F", "SP", "SPS", "SPR"};
  for (const auto& [type, allowed] : {std::pair{"F", f_workers}, {"CT", ct_workers}, {"ST", st_workers}}) {
    // type is copied into the lambda, so each insert uses the worker type of its own pass through
    // the loop.
    check("workers", allowed, worker_statuses, [&, type = type](int i, const std::string& status) {
      must(c,
           "INSERT INTO workers (id, collection_id, function_version_id, status, worker_type, worker_enabled) "
           "VALUES ($1, 'c1', 1, $2, $3, true)",
           {i, status, type});
    });
  }
  // Other columns change freely.
  must(c, "UPDATE workers SET failures = failures + 1");
}

TEST_F(Application, VersionedRowsCloseEarlierVersions) {
  auto c = as_app("p1");
  // Version 2 of key F1 starts at 20, and inserting it sets version 1's valid_to to 20.
  must(c,
       "INSERT INTO functions VALUES (2, 'p1', 'c1', 'f', 'd2', 'dec', 'rv', 'F1', NULL, 's1', '/s', 'v1', 'b1', "
       "'code2', to_timestamp(20), 'u1', 'S', NULL, NULL, NULL, 'infinity', 'T', NULL)");
  EXPECT_EQ(column_of(c, "SELECT id || ' ' || " + epoch("valid_to") + " FROM functions ORDER BY id"),
            (std::vector<std::string>{"1 20", "2 inf"}));
  // One current version per key, and one current name per collection.
  EXPECT_EQ(refused(c, "UPDATE functions SET valid_to = 'infinity' WHERE id = 1").sqlstate, "23505");
  // t2 starts at 30 and closes t1 at 30. Both rows reference function version 2.
  must(c,
       "INSERT INTO tables VALUES ('t1', 'p1', 'c1', 'T1', 'tab', 'F1', 2, -1, false, NULL, to_timestamp(10), 'u1', "
       "'S', DEFAULT, 'infinity', NULL), ('t2', 'p1', 'c1', 'T1', 'tab', 'F1', 2, NULL, false, NULL, "
       "to_timestamp(30), 'u1', 'S', DEFAULT, 'infinity', NULL)");
  EXPECT_EQ(column_of(c, "SELECT id || ' ' || table_type || ' ' || " + epoch("valid_to") + " FROM tables ORDER BY id"),
            (std::vector<std::string>{"t1 R 30", "t2 R inf"}));
  // t3 has another key but the same name 'tab' in c1, so it is refused as a second current name.
  EXPECT_EQ(refused(c,
                    "INSERT INTO tables VALUES ('t3', 'p1', 'c1', 'T3', 'tab', 'F1', 2, NULL, false, NULL, "
                    "to_timestamp(40), 'u1', 'S', DEFAULT, 'infinity', NULL)")
                .sqlstate,
            "23505");
  // A function version that others point to stays.
  EXPECT_EQ(refused(c, "DELETE FROM functions WHERE id = 2").sqlstate, "23503");
}

TEST_F(Application, PatchesAreInsertOnly) {
  auto c = as_app("p1");
  const char* patch =
      "INSERT INTO function_patches VALUES ($1, 'p1', 1, 'F1', 'c1', 'patched', 'b2', 'rv2', 'pd', "
      "to_timestamp($2), 'u1', 'S', 'infinity')";
  must(c, patch, {1, 20});
  for (const char* sql : {"UPDATE function_patches SET snippet = 'x'", "UPDATE function_patches SET status = 'D'",
                          "DELETE FROM function_patches"}) {
    auto error = refused(c, sql);
    // Neither an update nor a delete gets through; each raises the same message.
    EXPECT_EQ(error.message, "function_patches is insert-only") << sql;
  }
  // Closing is the one change: by a later patch of the same version.
  must(c, patch, {2, 30});
  EXPECT_EQ(column_of(c, "SELECT id || ' ' || " + epoch("valid_to") + " FROM function_patches ORDER BY id"),
            (std::vector<std::string>{"1 30", "2 inf"}));
  // No version 99 exists, so the foreign key refuses the patch.
  EXPECT_EQ(refused(c,
                    "INSERT INTO function_patches VALUES (3, 'p1', 99, 'F1', 'c1', 's', 'b', 'r', 'd', now(), "
                    "'u1', 'S', 'infinity')")
                .sqlstate,
            "23503");
}

TEST_F(Application, AnAttemptStartsOnlyAfterTheCurrentOneEnds) {
  auto c = as_app("p1");
  insert_run(c, 7, "RR");
  insert_attempt(c, 1, 7, "RR", 10);
  // Attempt 1 is now in status DP and still open.
  must(c, "UPDATE physical_function_runs SET status = 'DP' WHERE id = 1");
  auto busy = c.query(
      "INSERT INTO physical_function_runs (id, collection_id, function_version_id, execution_id, "
      "transaction_id, valid_from, triggered_by_id, trigger, status, base_path, "
      "logical_function_run_id, valid_to) VALUES (2, 'c1', 1, 1, 1, to_timestamp(20), 'u1', 'M', "
      "'RR', '/', 7, 'infinity')");
  ASSERT_FALSE(busy.ok());
  // The message names the run (7). After attempt 1 reaches F, a new attempt may start, and it
  // closes attempt 1 at the new start, 20.
  EXPECT_EQ(busy.error().message, "physical_function_runs: 7 still has an open version in progress");
  must(c, "UPDATE physical_function_runs SET status = 'F' WHERE id = 1");
  insert_attempt(c, 2, 7, "RR", 20);
  EXPECT_EQ(column_of(c, "SELECT id || ' ' || status || ' ' || " + epoch("valid_to") +
                             " FROM physical_function_runs ORDER BY id"),
            (std::vector<std::string>{"1 F 20", "2 RR inf"}));
  // The run view reports the run's current attempt and its status.
  EXPECT_EQ(column_of(c,
                      "SELECT physical_function_run_id || ' ' || physical_status FROM function_runs__with_names "
                      "WHERE id = 7"),
            std::vector<std::string>{"2 RR"});
}

TEST_F(Application, APendingDataVersionTakesEffectWhenSettled) {
  auto c = as_app("p1");
  insert_run(c, 7, "RR");
  insert_attempt(c, 1, 7, "RR", 10);
  must(c,
       "INSERT INTO logical_table_data_versions (id, collection_id, execution_id, transaction_id, table_id, "
       "producer_logical_function_run_id, private, triggered_on, triggered_by_id, group_id) "
       "VALUES (1, 'c1', 1, 1, 'T1', 7, false, now(), 'u1', 'g1')");
  const char* version =
      "INSERT INTO physical_table_data_versions (id, collection_id, table_id, name, "
      "table_version_id, function_version_id, execution_id, transaction_id, "
      "physical_function_run_id, function_param_pos, valid_from, base_path, "
      "logical_table_data_version_id, valid_to) "
      "VALUES ($1, 'c1', $2, 'n', 'tv', 1, 1, 1, 1, 0, to_timestamp($3), '/', 1, to_timestamp($4))";
  // Version 1 is given a finite end of 10000, but it is read back as open.
  must(c, version, {1, "a", 10, 10000});
  // Version 2 ends where it starts, 20 to 20. It is held as pending and does not close version 1.
  must(c, version, {2, "b", 20, 20});  // pending
  auto versions = [&] {
    return column_of(c, "SELECT id || ' ' || " + epoch("valid_from") + " || ' ' || " + epoch("valid_to") +
                            " FROM physical_table_data_versions ORDER BY id");
  };
  EXPECT_EQ(versions(), (std::vector<std::string>{"1 10 inf", "2 20 20"}));
  // Moving the pending version's start to 30 settles it: version 1 closes at 30 and version 2
  // opens to infinity.
  must(c, "UPDATE physical_table_data_versions SET valid_from = to_timestamp(30) WHERE id = 2");
  EXPECT_EQ(versions(), (std::vector<std::string>{"1 10 30", "2 30 inf"}));
  EXPECT_EQ(column_of(c,
                      "SELECT physical_table_data_version_id || ' ' || status || ' ' || physical_status "
                      "FROM table_data_versions__with_names"),
            std::vector<std::string>{"2 RR RR"});
  EXPECT_EQ(column_of(c, "SELECT id FROM logical_table_data_versions__active"), std::vector<std::string>{"1"});
  // Once the producing run moves to X, its logical data version drops out of the active view.
  must(c, "UPDATE logical_function_runs SET status = 'X' WHERE id = 7");
  EXPECT_TRUE(column_of(c, "SELECT id FROM logical_table_data_versions__active").empty());
}

TEST_F(Application, ViewsShowNamesAndTheIdsOfMissingUsers) {
  auto c = as_app("p1");
  // The creator's id resolves to the name "system", while the modifier, a missing user, shows as
  // its id in brackets.
  EXPECT_EQ(column_of(c, "SELECT created_by || ' ' || modified_by FROM users__with_names WHERE id = 'u1'"),
            std::vector<std::string>{"system [no-such-user]"});
  // Executions without runs show an empty JSON object for their status counts.
  EXPECT_EQ(column_of(c,
                      "SELECT triggered_by || ' ' || function_run_status_count::text FROM executions__with_names "
                      "ORDER BY id"),
            (std::vector<std::string>{"ann {}", fmt::format("[{}] {{}}", kMissingUser)}));
  // Runs 1 and 2 land in executions 1 and 2 but share transaction 1, so the transaction view
  // counts both statuses.
  insert_run(c, 1, "S");
  insert_run(c, 2, "S", 2);
  must(c, "UPDATE logical_function_runs SET status = 'RR' WHERE id = 2");
  EXPECT_EQ(column_of(c, "SELECT function_run_status_count::text FROM executions__with_names ORDER BY id"),
            (std::vector<std::string>{R"({"S": 1})", R"({"RR": 1})"}));
  EXPECT_EQ(column_of(c, "SELECT function_run_status_count::text || ' ' || \"group\" FROM transactions__with_names"),
            std::vector<std::string>{R"({"S": 1, "RR": 1} g one)"});

  // Collections fall back to their project's storage path.
  auto all = as_across();
  // c1 has no base path of its own and falls back to its project's path /p1, while c2 keeps /own.
  EXPECT_EQ(column_of(all, "SELECT id || ' ' || effective_base_path FROM collections_active ORDER BY id"),
            (std::vector<std::string>{"c1 /p1", "c2 /own"}));

  // A deleted project frees its name and is seen under the name it had.
  auto root = connect();
  // Renaming p2 frees the name "two" for p3, and projects_resolved shows p2 under its earlier name
  // with deleted true.
  must(root, "UPDATE projects SET name_when_deleted = name, name = 'old-p2' WHERE id = 'p2'");
  must(root, "INSERT INTO projects VALUES ('p3', 'two', '', '/p3', now(), 'u1', now(), 'u1', NULL)");
  EXPECT_EQ(column_of(c, "SELECT id || ' ' || name || ' ' || deleted FROM projects_resolved ORDER BY id"),
            (std::vector<std::string>{"p1 one false", "p2 two true", "p3 two false"}));
  EXPECT_EQ(column_of(c, "SELECT id FROM projects_active ORDER BY id"), (std::vector<std::string>{"p1", "p3"}));
  // With p3 holding "two", a further project under that name is refused as a duplicate.
  EXPECT_EQ(
      refused(root, "INSERT INTO projects VALUES ('p4', 'two', '', '/p4', now(), 'u1', now(), 'u1', NULL)").sqlstate,
      "23505");

  // A patch is listed as a function version of its own, under its parent's name.
  must(c,
       "INSERT INTO function_patches VALUES (5, 'p1', 1, 'F1', 'c1', 'patched', 'b2', 'rv2', 'pd', "
       "to_timestamp(20), 'no-such-user', 'S', 'infinity')");
  // Patch 5 is listed as a function version, with the name and collection of version 1. A defining
  // user that is missing shows in brackets.
  EXPECT_EQ(
      column_of(c,
                "SELECT id || ' ' || name || ' ' || snippet || ' ' || defined_by || ' ' || "
                "coalesce(patch_of::text, '-') || ' ' || collection FROM function_versions__with_names ORDER BY id"),
      (std::vector<std::string>{"1 f code ann - c one", "5 f patched [no-such-user] 1 c one"}));

  // System tables and triggers.
  must(c,
       "INSERT INTO tables VALUES ('t1', 'p1', 'c1', 'T1', 'a', 'F1', 1, -1, false, NULL, now(), 'u1', 'S', "
       "DEFAULT, 'infinity', NULL), ('t2', 'p1', 'c1', 'T2', 'b', 'F1', 1, NULL, false, NULL, now(), 'u1', 'S', "
       "DEFAULT, 'infinity', NULL)");
  // Given -1 in the eighth column, t1 reads as system true; given NULL, t2 reads as NULL.
  EXPECT_EQ(column_of(c,
                      "SELECT id || ' ' || coalesce(system::text, 'NULL') || ' ' || function FROM tables__with_names "
                      "ORDER BY id"),
            (std::vector<std::string>{"t1 true f", "t2 NULL f"}));
  must(c,
       "INSERT INTO triggers VALUES ('r1', 'p1', 'c1', 'R1', 'F1', 'c1', 'F1', 'T1', 'S', now(), 'u1', true, "
       "'infinity'), ('r2', 'p1', 'c1', 'R2', 'F1', 'c1', 'F1', 'T1', 'S', now(), 'u1', false, 'infinity')");
  // Only r2, inserted with false in its boolean column, is listed in triggers__read.
  EXPECT_EQ(column_of(c, "SELECT id || ' ' || trigger_by_collection FROM triggers__read"),
            std::vector<std::string>{"r2 c one"});

  // Disabled workers are left out.
  must(c,
       "INSERT INTO workers (id, collection_id, execution_id, function_version_id, status, worker_type, "
       "worker_enabled) VALUES (1, 'c1', 1, 1, 'S', 'CT', true), (2, 'c1', 1, 1, 'S', 'CT', false)");
  // Worker 2 is disabled and left out. Worker 1 shows run 1, its collection's connection and its
  // project name.
  EXPECT_EQ(column_of(c,
                      "SELECT id || ' ' || logical_function_run_id || ' ' || connection || ' ' || project "
                      "FROM workers__with_names"),
            std::vector<std::string>{"1 1 s3 one"});

  // Grants on all entities show no entity; a session or token whose user is gone is not listed.
  EXPECT_EQ(scalar(c,
                   "SELECT count(*) FROM permissions__with_names WHERE entity_id IS NULL AND entity IS NULL "
                   "AND granted_by = 'system'"),
            "6");
  must(root,
       "INSERT INTO sessions VALUES ('a1', 'r1', 'u1', now(), now(), now(), 'A'), "
       "('a2', 'r2', 'no-such-user', now(), now(), now(), 'A')");
  // Session a2 belongs to the missing user and is not listed.
  EXPECT_EQ(column_of(c, "SELECT access_token_id || ' ' || user_name FROM sessions__with_names"),
            std::vector<std::string>{"a1 ann"});
  EXPECT_EQ(column_of(c, "SELECT \"user\" || ' ' || role || ' ' || added_by FROM users_roles__with_names ORDER BY id"),
            (std::vector<std::string>{"admin sys_admin system", "admin default system"}));
}

TEST_F(Application, ConstraintsOfTheAccountTables) {
  auto root = connect();
  const char* token = "INSERT INTO service_tokens VALUES ($1, 'u1', $2, $3, 'h', NULL, now(), now(), NULL, 's', false)";
  // Each user gets two token slots, and every slot and every digest is unique: slot 3 fails the
  // check (23514), while a reused slot or digest fails the unique index (23505).
  must(root, token, {"s1", 1, "d1"});
  must(root, token, {"s2", 2, "d2"});
  EXPECT_EQ(refused(root, token, {"s3", 3, "d3"}).sqlstate, "23514");  // a third slot
  EXPECT_EQ(refused(root, token, {"s4", 1, "d4"}).sqlstate, "23505");  // a used slot
  EXPECT_EQ(refused(root, token, {"s5", 2, "d1"}).sqlstate, "23505");  // a known digest
  // u1 is still referenced by other rows, so deleting it is refused.
  EXPECT_EQ(refused(root, "DELETE FROM users WHERE id = 'u1'").sqlstate, "23503");
  // At most one execution per function and external uid; no uid never collides.
  const char* execution =
      "INSERT INTO executions (id, project_id, collection_id, function_version_id, triggered_on, "
      "triggered_by_id, function_id, external_uid) VALUES ($1, 'p1', 'c1', 1, now(), 'u1', 'F1', $2)";
  // Two executions without an external uid are both accepted, since NULLs never collide. A
  // repeated "x" for the same function is refused.
  must(root, execution, {10, qv_schema::builder::Value()});
  must(root, execution, {11, qv_schema::builder::Value()});
  must(root, execution, {12, "x"});
  EXPECT_EQ(refused(root, execution, {13, "x"}).sqlstate, "23505");
}

TEST_F(Application, MetricsFactsKeepEveryFact) {
  auto c = as_app("p1");
  const char* fact =
      "INSERT INTO metrics_facts (ts, ts_hour_ms, ts_day_ms, ts_week_ms, ts_month_ms, group_id, "
      "collection_id, execution_id, transaction_id, function_id, function_run_id, attempt_id, "
      "attempt_outcome, run_status, replay, current, run_has_inputs, run_has_outputs, side, table_id, "
      "table_version_id, private, has_data, row_count, data_bytes, edge_first, edge_first_group) "
      "VALUES (now(), 0, 0, 0, 0, 'g1', 'c1', 1, 1, 'F1', 1, 1, 'D', 'D', 0, true, false, true, "
      "'output', NULL, NULL, false, true, 10, 100, false, false)";
  // The same fact is inserted twice and both rows stay, and each takes p1 from the setting.
  must(c, fact);
  must(c, fact);
  EXPECT_EQ(scalar(c, "SELECT count(*) || ' ' || min(project_id) FROM metrics_facts"), "2 p1");
  // Replacing the four characters of 'F1' with NULL leaves function_id NULL, and the not-null
  // check refuses it (23502).
  EXPECT_EQ(refused(c, std::string(fact).replace(std::string(fact).find("'F1'"), 4, "NULL")).sqlstate, "23502");
}
