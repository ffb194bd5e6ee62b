/*
 * Builds the SQL that fills a version-4 catalogue with fixed rows, and predicts how many rows each
 * table holds once that catalogue is upgraded. The upgrade test passes `data()` as the extra
 * statements of `install_catalogue`, which runs them after the version-4 install script and its
 * version row, in the same transaction. The test then takes `row_counts` of that catalogue and,
 * after the upgrade, compares the new counts with `upgraded_counts` of the old ones. So
 * `upgraded_counts` must be given counts taken before the upgrade, from a catalogue filled by
 * exactly these statements.
 */
#pragma once
// A small but representative version-4 catalogue: three projects with their
// system groups, users, functions with versions and a patch, tables,
// dependencies, runs with several attempts, data versions (one pending to be),
// inputs, partitions, workers and sessions. Ids of runs and versions carry a
// prefix and hyphens, as version 4 wrote them.
#include <map>
#include <string>
#include <vector>

namespace qv_test::version4 {

// Project ids that are spliced as quoted literals into the project_id column of every
// project-scoped row below; kP3's project is inserted under the name 'gamma-old' with 'gamma' in
// its last column.
inline constexpr const char* kP1 = "01aaaaaaaaaaaaaaaaaaaaaaa1";
inline constexpr const char* kP2 = "01bbbbbbbbbbbbbbbbbbbbbbb2";
inline constexpr const char* kP3 = "01ccccccccccccccccccccccc3";
// One id per system group, reused in each of the three projects, so each project gets a default, a
// sources and a destinations row with the same id and only project_id tells them apart.
inline constexpr const char* kDefaultGroup = "00000000000000000000000208";
inline constexpr const char* kSourcesGroup = "0000000000000000000000020c";
inline constexpr const char* kDestinationsGroup = "0000000000000000000000020g";

// T0 ... T7: one hour apart from 2024-01-01 00:00 UTC.
inline std::string at(int hour) { return "'2024-01-01 0" + std::to_string(hour) + ":00:00+00'"; }

// Rows are given in positional VALUES lists with no column names, so each tuple follows the
// version-4 column order of its table. The one exception is lfr-3, which names its columns so that
// the omitted function version column takes its default. Any failing statement fails the ASSERT in
// `install_catalogue` and leaves the catalogue unfilled.
inline std::vector<std::string> data() {
  // Values are spliced into the SQL text rather than bound, so each constant is wrapped in single
  // quotes here and must itself hold no quote.
  std::string p1 = std::string("'") + kP1 + "'", p2 = std::string("'") + kP2 + "'", p3 = std::string("'") + kP3 + "'";
  // The group ids quoted the same way; src and dst also fill the group column of runs,
  // transactions and data versions, tying those rows to a system group of their project.
  std::string def = std::string("'") + kDefaultGroup + "'", src = std::string("'") + kSourcesGroup + "'",
              dst = std::string("'") + kDestinationsGroup + "'";
  // at() only prefixes a single 0 to the hour, so it spells hours 0 to 9; here 0 to 7 are used,
  // e.g. at(3) gives '2024-01-01 03:00:00+00'. The order of these instants orders attempts and
  // versions, e.g. pfr-1 runs t1 to t2 and pfr-2 runs t3 to t4.
  std::string t0 = at(0), t1 = at(1), t2 = at(2), t3 = at(3), t4 = at(4), t5 = at(5), t6 = at(6), t7 = at(7);
  // Used as the last column of versioned rows to mark a row still in force, while a replaced row
  // ends where its successor starts. For example, fv-1001 ends at t1 where fv-1002 begins, ptdv-0
  // ends at t4 where ptdv-1 becomes valid, and pfr-1 ends at t3 when pfr-2 starts.
  std::string inf = "'infinity'";
  // u-ann is a user this same data inserts, and the users statement already names it as the author
  // of its own row and of bob's.
  std::string by = "'u-ann'";
  // Expands to four positional values, e.g. "'2024-01-01 00:00:00+00', 'u-ann', '2024-01-01
  // 00:00:00+00', 'u-ann'". It can only be spliced where a table has those four columns next to
  // each other in that order.
  std::string author =
      t0 + ", " + by + ", " + t0 + ", " + by;  // created_on, created_by_id, modified_on, modified_by_id
  // The UPDATEs have no WHERE clause, so they reach every row the version-4 script seeded. The
  // rows that follow keep cases the upgrade has to handle: a role assignment to a missing user, a
  // session of a fixed id, a version-4 state table name, a run still running, a failed attempt and
  // a patched function version. They also include a data version whose predecessor column is set
  // (ptdv-4 after ptdv-1) and inputs with no read.
  std::vector<std::string> out = {
      // the seeded rows get fixed instants, so that two installs hold the same data
      "UPDATE users SET created_on = " + t0 + ", modified_on = " + t0 + ", password_set_on = " + t0,
      "UPDATE roles SET created_on = " + t0 + ", modified_on = " + t0,
      "UPDATE users_roles SET added_on = " + t0,
      "UPDATE permissions SET granted_on = " + t0,
      "INSERT INTO users VALUES ('u-ann', 'ann', 'Ann', 'ann@example.org', " + author + ", '!', " + t0 +
          ", false, true, false), ('u-bob', 'bob', 'Bob', NULL, " + author + ", '!', " + t0 + ", true, true, false)",
      "INSERT INTO projects VALUES (" + p1 + ", 'alpha', 'first', 's3://alpha', " + author + ", NULL), (" + p2 +
          ", 'beta', '', 's3://beta', " + author + ", NULL), (" + p3 + ", 'gamma-old', '', 's3://gamma', " + author +
          ", 'gamma')",
      "INSERT INTO roles VALUES ('r-p1', 'p1-admin', 'admins of alpha', " + author + ", 'project_admin', " + p1 +
          ", false)",
      // the second assignment names a user that does not exist
      "INSERT INTO users_roles VALUES ('ur-1', 'u-ann', 'r-p1', " + t0 +
          ", 'u-ann', false), ('ur-ghost', 'u-ghost', "
          "'r-p1', " +
          t0 + ", 'u-ann', false)",
      "INSERT INTO sessions VALUES ('s-1', 'sr-1', 'u-ann', " + t0 + ", " + t7 + ", " + t0 +
          ", 'A'), "
          "('r7391582604715938264071853', 'sr-fixed', '00000000000000000000000004', " +
          t0 + ", " + t7 + ", " + t0 + ", 'A')",
      "INSERT INTO groups VALUES "
      "(" +
          def + ", " + p1 + ", 'default', '', " + author + ", true), (" + src + ", " + p1 + ", 'sources', '', " +
          author + ", true), (" + dst + ", " + p1 + ", 'destinations', '', " + author +
          ", true), "
          "(" +
          def + ", " + p2 + ", 'default', '', " + author + ", true), (" + src + ", " + p2 + ", 'sources', '', " +
          author + ", true), (" + dst + ", " + p2 + ", 'destinations', '', " + author +
          ", true), "
          "(" +
          def + ", " + p3 + ", 'default', '', " + author + ", true), (" + src + ", " + p3 + ", 'sources', '', " +
          author + ", true), (" + dst + ", " + p3 + ", 'destinations', '', " + author +
          ", true), "
          "('g-team', " +
          p1 + ", 'team', 'a team of its own', " + author + ", false)",
      "INSERT INTO connections VALUES ('conn-p1', " + p1 + ", 's3', " + author + "), ('conn-p2', " + p2 + ", 'gcs', " +
          author + ")",
      "INSERT INTO collections VALUES "
      "('c-1', " +
          p1 + ", 'raw', '', " + author + ", NULL, " + src +
          ", NULL, 'S', 'conn-p1'), "
          "('c-2', " +
          p1 + ", 'marts', '', " + author +
          ", NULL, 'g-team', 's3://alpha/marts', 'D', NULL), "
          "('c-3', " +
          p2 + ", 'raw', '', " + author + ", NULL, " + src +
          ", NULL, 'S', 'conn-p2'), "
          "('c-4', " +
          p3 + ", 'out', '', " + author + ", NULL, " + dst + ", NULL, 'D', NULL)",
      "INSERT INTO bundles VALUES ('b-1', " + p1 + ", 'c-1', 'abc', 's3://alpha/b-1', 'A', " + t0 + ", 'u-ann')",
      // f-a has two versions; f-c carries a patch
      "INSERT INTO functions VALUES "
      "('fv-1001', " +
          p1 + ", 'c-1', 'ingest', 'first', '@f', '{}', 'f-a', NULL, 'st-1', '/s', '1', 'b-1', 'a1', " + t0 +
          ", 'u-ann', 'A', NULL, NULL, true, " + t1 +
          "), "
          "('fv-1002', " +
          p1 +
          ", 'c-1', 'ingest', 'second', '@f', '{}', 'f-a', 's3://alpha/f-a', 'st-1', '/s', '1', "
          "'b-1', 'a2', " +
          t1 + ", 'u-ann', 'A', 'pg', 'conn-p1', true, " + inf +
          "), "
          "('fv-2001', " +
          p2 + ", 'c-3', 'load', '', '@f', '{}', 'f-b', NULL, 'st-2', '/s', '1', 'b-1', 'b1', " + t0 +
          ", 'u-bob', 'A', NULL, NULL, NULL, " + inf +
          "), "
          "('fv-3001', " +
          p1 + ", 'c-2', 'report', '', '@f', '{}', 'f-c', NULL, 'st-3', '/s', '1', 'b-1', 'c1', " + t0 +
          ", 'u-ann', 'A', NULL, NULL, true, " + inf +
          "), "
          "('fv-4001', " +
          p3 + ", 'c-4', 'sink', '', '@f', '{}', 'f-d', NULL, 'st-4', '/s', '1', 'b-1', 'd1', " + t0 +
          ", 'u-ann', 'A', NULL, NULL, false, " + inf + ")",
      "INSERT INTO function_patches VALUES ('fp-5001', " + p1 +
          ", 'fv-3001', 'f-c', 'c-2', 'c1 fixed', 'b-1', '{}', "
          "'fix', " +
          t1 + ", 'u-ann', 'A', " + inf + ")",
      "INSERT INTO tables VALUES "
      "('t-1', " +
          p1 + ", 'c-1', 'tb-a', 'orders', 'f-a', 'fv-1002', 0, false, false, " + t0 +
          ", 'u-ann', 'A', "
          "'R', " +
          inf +
          "), "
          "('t-2', " +
          p1 + ", 'c-1', 'tb-b', 'customers', 'f-a', 'fv-1002', 1, false, NULL, " + t0 +
          ", 'u-ann', "
          "'A', 'R', " +
          inf +
          "), "
          "('t-3', " +
          p1 + ", 'c-1', 'tb-s', 'qv.fn_state__f-a', 'f-a', 'fv-1002', -1, true, NULL, " + t0 +
          ", 'u-ann', 'A', 'S', " + inf +
          "), "
          "('t-4', " +
          p2 + ", 'c-3', 'tb-c', 'loaded', 'f-b', 'fv-2001', 0, false, NULL, " + t0 +
          ", 'u-bob', 'A', "
          "'R', " +
          inf + ")",
      "INSERT INTO dependencies VALUES "
      "('d-1', " +
          p1 + ", 'c-2', 'dep-1', 'f-c', 'c-1', 'f-a', 'tb-a', 'latest', 0, " + t0 + ", 'u-ann', false, " + inf +
          "), "
          "('d-2', " +
          p1 + ", 'c-2', 'dep-2', 'f-c', 'c-1', 'f-a', 'tb-b', 'latest', 1, " + t0 + ", 'u-ann', false, " + inf + ")",
      "INSERT INTO triggers VALUES ('tg-1', " + p1 + ", 'c-2', 'trg-1', 'f-c', 'c-1', 'f-a', 'tb-a', 'A', " + t0 +
          ", 'u-ann', false, " + inf + ")",
      "INSERT INTO executions VALUES "
      "('ex-2024-0001', " +
          p1 + ", 'nightly', 'c-1', 'fv-1002', " + t1 +
          ", 'u-ann', '{\"depth\": 1}', 'f-a', "
          "'M', NULL), "
          "('ex-2024-0002', " +
          p1 + ", NULL, 'c-2', 'fv-3001', " + t5 +
          ", 'u-ann', NULL, 'f-c', 'T', 'ext-7'), "
          "('ex-2024-0003', " +
          p2 + ", NULL, 'c-3', 'fv-2001', " + t1 +
          ", 'u-bob', NULL, 'f-b', 'M', NULL), "
          "('ex-2024-0004', " +
          p3 + ", NULL, 'c-4', 'fv-4001', " + t1 + ", 'u-ann', NULL, 'f-d', 'M', NULL)",
      "INSERT INTO transactions VALUES "
      "('tx-2024-0001', " +
          p1 + ", 'c-1', 'ex-2024-0001', 'function', 'k1', " + t1 + ", 'u-ann', " + src +
          "), "
          "('tx-2024-0002', " +
          p1 + ", 'c-2', 'ex-2024-0002', 'function', 'k2', " + t5 +
          ", 'u-ann', 'g-team'), "
          "('tx-2024-0003', " +
          p2 + ", 'c-3', 'ex-2024-0003', 'function', 'k3', " + t1 + ", 'u-bob', " + src +
          "), "
          "('tx-2024-0004', " +
          p3 + ", 'c-4', 'ex-2024-0004', 'function', 'k4', " + t1 + ", 'u-ann', " + dst + ")",
      // lfr-3 names no function version (the column's default, '')
      "INSERT INTO logical_function_runs VALUES "
      "('lfr-1', " +
          p1 + ", 'c-1', 'ex-2024-0001', 'tx-2024-0001', 'f-a', 'fv-1002', 'M', " + t1 +
          ", 'u-ann', "
          "'C', " +
          src +
          "), "
          "('lfr-2', " +
          p1 + ", 'c-2', 'ex-2024-0002', 'tx-2024-0002', 'f-c', 'fv-3001', 'T', " + t5 +
          ", 'u-ann', "
          "'D', 'g-team')",
      "INSERT INTO logical_function_runs (id, project_id, collection_id, execution_id, transaction_id, function_id, "
      "trigger, triggered_on, triggered_by_id, status, group_id) VALUES ('lfr-3', " +
          p2 +
          ", 'c-3', "
          "'ex-2024-0003', 'tx-2024-0003', 'f-b', 'M', " +
          t1 + ", 'u-bob', 'RR', " + src + ")",
      "INSERT INTO logical_table_data_versions VALUES "
      "('ltdv-1', " +
          p1 + ", 'c-1', 'ex-2024-0001', 'tx-2024-0001', 'tb-a', 'lfr-1', 0, false, " + t1 + ", 'u-ann', " + src +
          "), "
          "('ltdv-2', " +
          p1 + ", 'c-1', 'ex-2024-0001', 'tx-2024-0001', 'tb-s', 'lfr-1', -1, true, " + t1 + ", 'u-ann', " + src +
          "), "
          "('ltdv-3', " +
          p2 + ", 'c-3', 'ex-2024-0003', 'tx-2024-0003', 'tb-c', 'lfr-3', 0, false, " + t1 + ", 'u-bob', " + src +
          "), "
          "('ltdv-4', " +
          p1 + ", 'c-1', 'ex-2024-0001', 'tx-2024-0001', 'tb-b', 'lfr-1', 1, false, " + t1 + ", 'u-ann', " + src + ")",
      // lfr-1: a failed attempt, then a successful one; lfr-2: one attempt;
      // lfr-3: one attempt still running
      "INSERT INTO physical_function_runs VALUES "
      "('pfr-1', " +
          p1 + ", 'c-1', 'fv-1002', NULL, 'ex-2024-0001', 'tx-2024-0001', " + t1 + ", 'u-ann', 'M', " + t1 + ", " + t1 +
          ", " + t2 + ", 'f-a', 'F', 1, 1, 1, 1, 2, 100, 1000, 's3://alpha/f-a', 'lfr-1', " + t3 +
          "), "
          "('pfr-2', " +
          p1 + ", 'c-1', 'fv-1002', NULL, 'ex-2024-0001', 'tx-2024-0001', " + t3 + ", 'u-ann', 'M', " + t3 + ", " + t3 +
          ", " + t4 + ", 'f-a', 'D', 2, 2, 2, 2, 2, 15, 1500, 's3://alpha/f-a', 'lfr-1', " + inf +
          "), "
          "('pfr-3', " +
          p1 + ", 'c-2', 'fv-3001', 'fp-5001', 'ex-2024-0002', 'tx-2024-0002', " + t5 +
          ", 'u-ann', "
          "'T', " +
          t5 + ", " + t5 + ", " + t6 +
          ", 'f-c', 'D', NULL, NULL, NULL, NULL, 0, 0, 0, 's3://alpha/marts', "
          "'lfr-2', " +
          inf +
          "), "
          "('pfr-4', " +
          p2 + ", 'c-3', 'fv-2001', NULL, 'ex-2024-0003', 'tx-2024-0003', " + t1 + ", 'u-bob', 'M', " + t1 + ", " + t1 +
          ", NULL, 'f-b', 'R', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 's3://beta', 'lfr-3', " + inf + ")",
      // ptdv-0: written by the failed attempt, without data; ptdv-4 became
      // valid only after lfr-2's attempt had ended
      "INSERT INTO physical_table_data_versions VALUES "
      "('ptdv-0', " +
          p1 +
          ", 'c-1', 'tb-a', 'orders', 't-1', 'fv-1002', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
          "'ex-2024-0001', 'tx-2024-0001', 'pfr-1', 0, NULL, " +
          t2 + ", 's3://alpha/orders/0', 'ltdv-1', " + t4 +
          "), "
          "('ptdv-1', " +
          p1 +
          ", 'c-1', 'tb-a', 'orders', 't-1', 'fv-1002', NULL, true, true, 3, 10, 1000, 'h1', "
          "'{}', 'ex-2024-0001', 'tx-2024-0001', 'pfr-2', 0, NULL, " +
          t4 + ", 's3://alpha/orders/1', 'ltdv-1', " + inf +
          "), "
          "('ptdv-2', " +
          p1 +
          ", 'c-1', 'tb-s', 'qv.fn_state__f-a', 't-3', 'fv-1002', NULL, true, false, 1, 1, 10, "
          "'h2', NULL, 'ex-2024-0001', 'tx-2024-0001', 'pfr-2', -1, NULL, " +
          t4 + ", 's3://alpha/state', 'ltdv-2', " + inf +
          "), "
          "('ptdv-3', " +
          p2 +
          ", 'c-3', 'tb-c', 'loaded', 't-4', 'fv-2001', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
          "'ex-2024-0003', 'tx-2024-0003', 'pfr-4', 0, NULL, " +
          t1 + ", 's3://beta/loaded', 'ltdv-3', " + inf +
          "), "
          "('ptdv-4', " +
          p1 +
          ", 'c-1', 'tb-b', 'customers', 't-2', 'fv-1002', NULL, true, false, 2, 5, 500, 'h4', "
          "NULL, 'ex-2024-0001', 'tx-2024-0001', 'pfr-2', 1, 'ptdv-1', " +
          t7 + ", 's3://alpha/customers/1', 'ltdv-4', " + inf + ")",
      "INSERT INTO table_partitions VALUES ('tp-1', " + p1 +
          ", 'c-1', 'tb-a', 't-1', 'fv-1002', 'ptdv-1', 'day=1', "
          "false)",
      // w-1 is stopping while its function is disabled
      "INSERT INTO workers VALUES "
      "('w-1', " +
          p1 + ", 'c-1', 'ex-2024-0001', 'tx-2024-0001', 'fv-1002', 'pfr-2', 'sent', " + t3 +
          ", NULL, "
          "'SPS', 'CT', false, '{}'), "
          "('w-2', " +
          p2 + ", 'c-3', NULL, NULL, 'fv-2001', NULL, 'none', NULL, NULL, 'S', 'F', true, NULL)",
      // lfr-2 reads tb-a twice, tb-b once; in-4 and in-5 are no reads
      "INSERT INTO logical_function_run_inputs VALUES "
      "('in-1', " +
          p1 +
          ", 'c-2', 'ex-2024-0002', 'tx-2024-0002', 'lfr-2', 'ltdv-1', 0, 0, 0), "
          "('in-2', " +
          p1 +
          ", 'c-2', 'ex-2024-0002', 'tx-2024-0002', 'lfr-2', 'ltdv-1', 1, 0, 1), "
          "('in-3', " +
          p1 +
          ", 'c-2', 'ex-2024-0002', 'tx-2024-0002', 'lfr-2', 'ltdv-4', 2, 1, 0), "
          "('in-4', " +
          p1 +
          ", 'c-2', 'ex-2024-0002', 'tx-2024-0002', 'lfr-2', 'ltdv-3', 3, -1, 0), "
          "('in-5', " +
          p1 + ", 'c-2', 'ex-2024-0002', 'tx-2024-0002', 'lfr-2', NULL, NULL, NULL, 0)",
  };
  // The caller appends these after the version row, so they run against the version-4 tables just
  // installed and before the transaction commits.
  return out;
}

// The row count of every table after an upgrade to today's catalogue, from
// `counts` of version 4: every row survives but the role assignment of a user
// that does not exist and the fixed session of the earlier releases; the facts
// of the run history are new, and there are no service tokens yet.
inline std::map<std::string, std::string> upgraded_counts(std::map<std::string, std::string> counts) {
  // Set outright rather than derived from the version-4 count: of the two assignments inserted
  // above, ur-ghost names the absent u-ghost and is expected to be gone after the upgrade.
  counts["users_roles"] = "3";
  // Two sessions are inserted above; only s-1 is expected to remain, since the fixed session of id
  // 'r7391582604715938264071853' does not survive the upgrade.
  counts["sessions"] = "1";
  // A table the version-4 catalogue lacks, so this adds a key rather than overwriting one. The
  // test also checks that both roles hold SELECT, INSERT, UPDATE and DELETE on it.
  counts["metrics_facts"] = "11";
  // Also absent from version 4; the upgrade is expected to create it empty, and it gets the same
  // grant check as metrics_facts.
  counts["service_tokens"] = "0";
  // `counts` is taken by value, so the caller's map is unchanged. Every table not set here must
  // keep its version-4 count exactly, and a table the upgrade added or dropped beyond these two
  // would make the test's map comparison fail.
  return counts;
}

}  // namespace qv_test::version4
