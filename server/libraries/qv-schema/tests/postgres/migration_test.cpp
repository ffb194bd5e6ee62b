// Catalogues of version 4 holding data, upgraded step by step to today's on
// the test server the way the upgrade flow runs the steps: in one transaction,
// as the catalogue's owner, which is no superuser and so sees the rows through
// the across-projects policies.
#include <gtest/gtest.h>

#include "migration_fixture.h"

using namespace qv_test;
using namespace qv_test::version4;

namespace {

class Upgrade : public Version4Catalogue {
 protected:
  // The upgrade flow's migration from `from` to today's, committed.
  static void upgrade(Connection& c, std::uint64_t from) {
    commit(c, [&] { return upgrade_steps(c, from); });
  }

  // The steps from version 4 to `to` with the derived objects of version 4
  // dropped and none created, committed.
  static void steps_from_4(Connection& c, std::uint64_t to) {
    commit(c, [&] { return run_steps(c, 4, to, qv_schema::schema::archive::v4::source(), false); });
  }

 private:
  template <class F>
  static void commit(Connection& c, F run) {
    must(c, "BEGIN");
    auto done = run();
    ASSERT_TRUE(done.ok()) << done.error().to_string();
    must(c, "COMMIT");
  }
};

// The columns of each row, joined by spaces, NULL written "-".
std::vector<std::string> rows(Connection& c, const std::string& table, const std::vector<std::string>& columns,
                              const std::string& order = "1") {
  std::vector<std::string> texts;
  for (const auto& column : columns) texts.push_back(fmt::format("coalesce(({})::text, '-')", column));
  return column_of(c,
                   fmt::format("SELECT concat_ws(' ', {}) FROM {} ORDER BY {}", fmt::join(texts, ", "), table, order));
}

// An instant of the data set as the owner's connections write it.
std::string at_hour(int hour) {
  auto quoted = at(hour);
  return quoted.substr(1, quoted.size() - 2);
}

// The three system groups of a project other than the keeper: the project
// id's first 25 characters and the suffix of each.
std::string own_group(const char* project, char suffix) { return std::string(project).substr(0, 25) + suffix; }

using Rows = std::vector<std::string>;

}  // namespace

TEST_F(Upgrade, FromVersion4ToTodaysCatalogueInOneTransaction) {
  auto& c = db();
  auto counts = row_counts(c);
  auto before = data_digest(c);
  upgrade(c, 4);
  EXPECT_EQ(db_version(c), "13");
  expect_same_schema(schema_dump(server(), schema()), fresh_dump());

  EXPECT_EQ(row_counts(c), upgraded_counts(counts));
  auto after = data_digest(c);
  for (const auto* table :
       {"users", "projects", "roles", "permissions", "bundles", "connections", "dependencies", "triggers"}) {
    ASSERT_TRUE(before.contains(table)) << table;
    EXPECT_EQ(after[table], before[table]) << table << " changed";
  }

  // The project with the smallest id keeps the system groups; the others' get
  // ids of their own, and their references follow.
  std::string p1(kP1), p2(kP2), p3(kP3);
  EXPECT_EQ(
      rows(c, "groups", {"id", "project_id", "name", "kind"}, "project_id, name"),
      (Rows{std::string(kDefaultGroup) + " " + p1 + " default default",
            std::string(kDestinationsGroup) + " " + p1 + " destinations destinations",
            std::string(kSourcesGroup) + " " + p1 + " sources sources", "g-team " + p1 + " team custom",
            own_group(kP2, '4') + " " + p2 + " default default",
            own_group(kP2, 'c') + " " + p2 + " destinations destinations",
            own_group(kP2, '8') + " " + p2 + " sources sources", own_group(kP3, '4') + " " + p3 + " default default",
            own_group(kP3, 'c') + " " + p3 + " destinations destinations",
            own_group(kP3, '8') + " " + p3 + " sources sources"}));
  EXPECT_EQ(rows(c, "collections", {"id", "group_id", "connection_id"}),
            (Rows{"c-1 " + std::string(kSourcesGroup) + " conn-p1", "c-2 g-team -",
                  "c-3 " + own_group(kP2, '8') + " conn-p2", "c-4 " + own_group(kP3, 'c') + " -"}));
  EXPECT_EQ(rows(c, "logical_table_data_versions", {"id", "group_id", "producer_logical_function_run_id"}),
            (Rows{"1 " + std::string(kSourcesGroup) + " 1", "2 " + std::string(kSourcesGroup) + " 1",
                  "3 " + own_group(kP2, '8') + " 3", "4 " + std::string(kSourcesGroup) + " 1"}));

  // Run and version ids are the numbers in the old ids; a run without a
  // function version gets the stand-in.
  EXPECT_EQ(rows(c, "logical_function_runs",
                 {"id", "execution_id", "transaction_id", "function_version_id", "group_id", "recoveries"}),
            (Rows{"1 20240001 20240001 1002 " + std::string(kSourcesGroup) + " 0", "2 20240002 20240002 3001 g-team 0",
                  "3 20240003 20240003 197001010000000001 " + own_group(kP2, '8') + " 0"}));
  EXPECT_EQ(
      rows(c, "functions", {"id", "function_id", "valid_from", "valid_to", "function_type", "parent_function_id"}),
      (Rows{"1001 f-a " + at_hour(0) + " " + at_hour(1) + " R -", "1002 f-a " + at_hour(1) + " infinity R -",
            "2001 f-b " + at_hour(0) + " infinity R -", "3001 f-c " + at_hour(0) + " infinity R -",
            "4001 f-d " + at_hour(0) + " infinity R -"}));
  EXPECT_EQ(rows(c, "function_patches", {"id", "parent_function_version_id", "valid_from"}),
            (Rows{"5001 3001 " + at_hour(1)}));
  EXPECT_EQ(rows(c, "physical_function_runs",
                 {"id", "logical_function_run_id", "execution_id", "function_version_patch_id", "valid_from",
                  "valid_to", "status", "base_path"}),
            (Rows{"1 1 20240001 - " + at_hour(1) + " " + at_hour(3) + " F s3://alpha/f-a",
                  "2 1 20240001 - " + at_hour(3) + " infinity D s3://alpha/f-a",
                  "3 2 20240002 5001 " + at_hour(5) + " infinity D s3://alpha/marts",
                  "4 3 20240003 - " + at_hour(1) + " infinity R s3://beta"}));
  // Versions without data of runs not done are pending (valid_to = valid_from).
  EXPECT_EQ(rows(c, "physical_table_data_versions",
                 {"id", "logical_table_data_version_id", "physical_function_run_id", "valid_from", "valid_to",
                  "with_data_table_data_version_id", "row_count"}),
            (Rows{"0 1 1 " + at_hour(2) + " " + at_hour(2) + " - -", "1 1 2 " + at_hour(4) + " infinity - 10",
                  "2 2 2 " + at_hour(4) + " infinity - 1", "3 3 4 " + at_hour(1) + " " + at_hour(1) + " - -",
                  "4 4 2 " + at_hour(7) + " infinity 1 5"}));
  EXPECT_EQ(rows(c, "table_partitions", {"id", "function_version_id", "table_data_version_id"}), (Rows{"tp-1 1002 1"}));
  // Inputs from dependencies name the table version valid when their run was
  // triggered.
  EXPECT_EQ(rows(c, "logical_function_run_inputs", {"id", "logical_function_run_id", "requirement_table_version_id"}),
            (Rows{"in-1 2 t-1", "in-2 2 t-1", "in-3 2 t-2", "in-4 2 -", "in-5 2 -"}));
  // A stopping worker of a disabled function is stopped.
  EXPECT_EQ(rows(c, "workers", {"id", "status", "ended_on IS NOT NULL", "failures"}),
            (Rows{"1 SP true 0", "2 S false 0"}));
  // Status and span from the runs and their attempts.
  EXPECT_EQ(
      rows(c, "transactions", {"id", "group_id", "status", "started_on", "ended_on"}),
      (Rows{"20240001 " + std::string(kSourcesGroup) + " C " + at_hour(1) + " " + at_hour(4),
            "20240002 g-team R " + at_hour(5) + " -", "20240003 " + own_group(kP2, '8') + " R " + at_hour(1) + " -",
            "20240004 " + own_group(kP3, 'c') + " S - -"}));
  EXPECT_EQ(rows(c, "executions", {"id", "status", "started_on", "ended_on"}),
            (Rows{"20240001 F " + at_hour(1) + " " + at_hour(4), "20240002 R " + at_hour(5) + " -",
                  "20240003 R " + at_hour(1) + " -", "20240004 S - -"}));
  EXPECT_EQ(rows(c, "users_roles", {"id"}), (Rows{"0000000000000000000000000k", "0000000000000000000000000o", "ur-1"}));
  EXPECT_EQ(rows(c, "sessions", {"access_token_id"}), (Rows{"s-1"}));
}

TEST_F(Upgrade, IntoVersion10FactsFromTheRunHistory) {
  auto& c = db();
  steps_from_4(c, 10);
  EXPECT_EQ(db_version(c), "10");
  // One fact per finished attempt (A); per attempt and user table version its
  // run wrote (O); per distinct user table version its run read (I); and per
  // read again when the run writes no user table (E). The running attempt of
  // lfr-3, the system table version and the input with a negative dependency
  // position yield none.
  EXPECT_EQ(rows(c, "metrics_facts",
                 {"side", "attempt_id", "table_version_id", "function_run_id", "replay", "attempt_outcome",
                  "run_status", "current", "run_has_inputs", "run_has_outputs", "has_data", "row_count", "data_bytes",
                  "first_consumed_on", "edge_kind", "edge_first", "edge_first_group", "from_collection_id"},
                 "side, attempt_id, table_version_id"),
            (Rows{"A 1 - 1 0 F F false false true false 0 0 - - false false -",
                  "A 2 - 1 1 D C true false true false 0 0 - - false false -",
                  "A 3 - 2 0 D D true true false false 0 0 - - false false -",
                  // no physical version of tb-b was valid yet when attempt 3 ended
                  "E 3 1 2 0 D D true true false true 10 1000 - E true true c-1",
                  "E 3 4 2 0 D D true true false false 0 0 - E false false c-1",
                  "I 3 1 2 0 D D true true false true 10 1000 - R true true c-1",
                  "I 3 4 2 0 D D true true false false 0 0 - R false false c-1",
                  // a source run: the first write of each attempt marks the edge
                  "O 1 1 1 0 F F false false true false 0 0 " + at_hour(6) + " S true true -",
                  "O 1 4 1 0 F F false false true false 0 0 " + at_hour(6) + " S false false -",
                  "O 2 1 1 1 D C true false true true 10 1000 " + at_hour(6) + " S true true -",
                  "O 2 4 1 1 D C true false true true 5 500 " + at_hour(6) + " S false false -"}));
  // Bucketed by the end of the attempt in UTC, in epoch milliseconds.
  EXPECT_EQ(rows(c, "metrics_facts",
                 {"ts", "ts_hour_ms", "ts_day_ms", "ts_week_ms", "ts_month_ms", "project_id", "group_id",
                  "collection_id", "execution_id", "transaction_id", "function_id"},
                 "ts LIMIT 1"),
            (Rows{at_hour(2) + " 1704074400000 1704067200000 1704067200000 1704067200000 " + std::string(kP1) + " " +
                  kSourcesGroup + " c-1 20240001 20240001 f-a"}));
  // The per-attempt metric columns are gone; facts are confined to their
  // project like every project-scoped table.
  EXPECT_EQ(scalar(c,
                   "SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() AND "
                   "table_name = 'physical_function_runs' AND column_name LIKE 'metric%'"),
            "0");
  EXPECT_EQ(
      scalar(c, "SELECT relrowsecurity AND relforcerowsecurity FROM pg_class WHERE oid = 'metrics_facts'::regclass"),
      "t");
  // The rollup of version 4: an execution whose runs all ended C is F, a
  // transaction with the same runs C; D still counts as running; a parent
  // without runs is S without a span.
  EXPECT_EQ(rows(c, "executions", {"id", "status", "started_on", "ended_on"}),
            (Rows{"20240001 F " + at_hour(1) + " " + at_hour(4), "20240002 R " + at_hour(5) + " -",
                  "20240003 R " + at_hour(1) + " -", "20240004 S - -"}));
  EXPECT_EQ(rows(c, "transactions", {"id", "status", "started_on", "ended_on"}),
            (Rows{"20240001 C " + at_hour(1) + " " + at_hour(4), "20240002 R " + at_hour(5) + " -",
                  "20240003 R " + at_hour(1) + " -", "20240004 S - -"}));
}

// Every intermediate version the steps reach: version 4 taken there by the
// steps alone (no source defines the views, indexes and triggers of that
// version any more, so it has none), then from there to today's by the upgrade
// flow. The result equals a direct upgrade of the same data in another schema.
class UpgradeThrough : public Upgrade, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(UpgradeThrough, IntermediateVersionGivesTheSameCatalogue) {
  std::uint64_t middle = GetParam();
  auto& c = db();
  steps_from_4(c, middle);
  EXPECT_EQ(db_version(c), std::to_string(middle));
  upgrade(c, middle);
  EXPECT_EQ(db_version(c), "13");
  expect_same_schema(schema_dump(server(), schema()), fresh_dump());

  auto direct = install_version4(extra_schema("direct"));
  upgrade(direct, 4);
  // The stopped worker's end is the time of its upgrade.
  std::set<std::string> volatile_columns = {"workers.ended_on"};
  EXPECT_EQ(data_digest(c, volatile_columns), data_digest(direct, volatile_columns));
}

INSTANTIATE_TEST_SUITE_P(Versions, UpgradeThrough, ::testing::Range<std::uint64_t>(5, 13),
                         [](const auto& info) { return "through_" + std::to_string(info.param); });

TEST_F(Upgrade, AFailingStepRollsEveryStepBack) {
  auto& c = db();
  // Two live functions and two live tables of one collection share a name,
  // which version 4 allowed and the step into 13 refuses.
  must(c,
       "INSERT INTO functions SELECT 'fv-1003', project_id, collection_id, name, description, decorator, "
       "runtime_values, 'f-e', base_path, stage_id, stage_base_path, storage_version, bundle_id, snippet, defined_on, "
       "defined_by_id, status, connector, connection, enabled, valid_to FROM functions WHERE id = 'fv-1002'");
  must(c,
       "INSERT INTO tables SELECT 't-5', project_id, collection_id, 'tb-e', name, function_id, function_version_id, "
       "function_param_pos, private, partitioned, defined_on, defined_by_id, status, table_type, valid_to "
       "FROM tables WHERE id = 't-1'");
  auto schema_before = schema_dump(server(), schema());
  auto data_before = data_digest(c);

  must(c, "BEGIN");
  auto failed = upgrade_steps(c, 4);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message,
            "Live names must be unique within a collection; rename or delete one of each, then upgrade again: "
            "function ingest in collection c-1; table orders in collection c-1");
  must(c, "ROLLBACK");

  EXPECT_EQ(db_version(c), "4");
  EXPECT_EQ(data_digest(c), data_before);
  EXPECT_TRUE(schema_dump(server(), schema()) == schema_before);
}

TEST_F(Upgrade, AStoredVersion0HasNoStepAndChangesNothing) {
  auto& c = db();
  must(c, "UPDATE plomtrix_system SET value = '0' WHERE name = 'db_version'");
  auto schema_before = schema_dump(server(), schema());
  must(c, "BEGIN");
  auto failed = upgrade_steps(c, 0);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "No delta migration for version 1");
  must(c, "ROLLBACK");
  EXPECT_EQ(db_version(c), "0");
  EXPECT_TRUE(schema_dump(server(), schema()) == schema_before);
}
