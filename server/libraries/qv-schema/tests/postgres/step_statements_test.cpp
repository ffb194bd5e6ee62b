// Single statements of the migration steps against tables made for them.
#include <gtest/gtest.h>

#include <algorithm>

#include "qv_database/connection.h"
#include "qv_schema/schema/deltas/deltas.h"
#include "test_database.h"

using namespace qv_test;
using namespace qv_schema::schema;

namespace {

class StepStatements : public PostgresTest {};

// The statement of the step into `version` that starts with `prefix`.
std::string statement_of(std::uint64_t version, const std::string& prefix) {
  // The step's up list holds its statements in order; the first one beginning with prefix is
  // taken.
  auto step = deltas::get(version);
  auto it = std::find_if(step->up.begin(), step->up.end(), [&](const auto& s) { return s.starts_with(prefix); });
  // A missing prefix fails the test without stopping it, and the empty string returned keeps the
  // caller off the end iterator.
  EXPECT_NE(it, step->up.end()) << prefix;
  return it == step->up.end() ? "" : *it;
}

}  // namespace

TEST_F(StepStatements, StartColumnsTakeTheNameOfAServerNamedNotNullConstraintAlong) {
  auto c = connect();
  // Servers from version 18 on name NOT NULL constraints "<table>_<column>_not_null";
  // a CHECK constraint of that name stands in for one here.
  must(c,
       "CREATE TABLE functions (defined_on timestamptz, CONSTRAINT functions_defined_on_not_null CHECK "
       "(defined_on IS NOT NULL))");
  must(c, "CREATE TABLE tables (defined_on timestamptz NOT NULL)");
  auto step = deltas::get(6);
  // Statements are picked from step 6 by position, so reordering that step's up list means
  // changing these indexes too, or the checks below fail.
  auto done = qv_database::connection::execute_batch(c, {step->up[0], step->up[1], step->up[4], step->up[5]});
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  // The CHECK named after the old column comes out named after valid_from, so the statements carry
  // a constraint of the server's naming pattern along with its column.
  EXPECT_EQ(column_of(c,
                      "SELECT conrelid::regclass || ' ' || conname FROM pg_constraint WHERE connamespace = "
                      "current_schema()::regnamespace ORDER BY 1"),
            (std::vector<std::string>{"functions functions_valid_from_not_null"}));
  // Both defined_on columns are now valid_from, and no other column is left in the schema.
  EXPECT_EQ(column_of(c,
                      "SELECT table_name || '.' || column_name FROM information_schema.columns WHERE table_schema = "
                      "current_schema() ORDER BY 1"),
            (std::vector<std::string>{"functions.valid_from", "tables.valid_from"}));
}

TEST_F(StepStatements, TextIdsBecomeTheNumbersTheyHold) {
  auto c = connect();
  struct Case {
    const char* id;
    const char* number;
  };
  // Traced: letters and hyphens are stripped, so "fv-2024-01-02" gives 20240102 and "x-1-" gives
  // 1; an id with no digit, empty included, gives NULL.
  const Case cases[] = {
      {"fv-1001", "1001"}, {"fv-2024-01-02", "20240102"},  // hyphens go
      {"42", "42"},        {"x-1-", "1"},
      {"abc", "NULL"},  // no digits
      {"", "NULL"},
  };
  // n records insertion order so each converted value can be matched to its case by position.
  must(c, "CREATE TABLE tables (n int, function_version_id text)");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    must(c, "INSERT INTO tables VALUES ($1, $2)", {static_cast<std::int32_t>(i), cases[i].id});
  }
  // This single statement both converts the text ids and changes the column's type, as the final
  // check for bigint confirms.
  must(c, statement_of(8, R"(ALTER TABLE "tables" )"));
  auto numbers = column_of(c, "SELECT function_version_id FROM tables ORDER BY n");
  ASSERT_EQ(numbers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(numbers[i], cases[i].number) << cases[i].id;
  EXPECT_EQ(scalar(c,
                   "SELECT data_type FROM information_schema.columns WHERE table_schema = current_schema() AND "
                   "column_name = 'function_version_id'"),
            "bigint");
}
