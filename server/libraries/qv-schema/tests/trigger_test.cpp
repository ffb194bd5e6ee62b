// Trigger definitions against their templates, line by line.
#include <gtest/gtest.h>

#include <sstream>

#include "qv_schema/schema/sql/trigger.h"

using namespace qv_schema::schema;
using namespace qv_schema::schema::sql::trigger;

namespace {

// Splits on '\n' and keeps empty pieces: "a\nb" gives {"a", "b"}, "a\n" gives {"a", ""} and text
// with no newline gives itself. On the last piece `end` is npos, and substr clamps `npos - start`
// to the rest of the text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (;;) {
    auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The SCD2 closing trigger of `functions`: rows are versions of one function_id and are ordered by
// (valid_from, id).
Scd2TriggerDef functions_close() {
  return Scd2TriggerDef{"functions__scd2_close", "functions", "function_id", "valid_from", "valid_to", "id"};
}

}  // namespace

// The function locks on the table name and key value, so inserts for the same function_id take
// turns. It gives the new row the valid_from of the next later version as its valid_to, or
// 'infinity' if there is none. It then closes earlier versions still open past the new valid_from.
// Comparing (valid_from, id) as a row breaks ties between equal valid_from values by id. Drops
// remove the trigger before the function it calls.
TEST(Triggers, VersionClosing) {
  Derived d = functions_close().derived();
  ASSERT_EQ(d.create_scripts.size(), 2u);
  EXPECT_EQ(lines(d.create_scripts[0]),
            (std::vector<std::string>{
                "CREATE OR REPLACE FUNCTION functions__scd2_close_fn() RETURNS TRIGGER AS $$",
                "BEGIN",
                "  PERFORM pg_advisory_xact_lock(hashtextextended('functions:' || NEW.function_id, 0));",
                "  SELECT COALESCE(MIN(valid_from), 'infinity') INTO NEW.valid_to",
                "  FROM functions",
                "  WHERE function_id = NEW.function_id",
                "    AND (valid_from, id) > (NEW.valid_from, NEW.id);",
                "  UPDATE functions SET valid_to = NEW.valid_from",
                "  WHERE function_id = NEW.function_id",
                "    AND (valid_from, id) < (NEW.valid_from, NEW.id)",
                "    AND valid_to > NEW.valid_from;",
                "  RETURN NEW;",
                "END;",
                "$$ LANGUAGE plpgsql",
            }));
  EXPECT_EQ(d.create_scripts[1],
            "CREATE TRIGGER functions__scd2_close BEFORE INSERT ON functions\n"
            "FOR EACH ROW EXECUTE FUNCTION functions__scd2_close_fn()");
  EXPECT_EQ(d.drop_scripts, (std::vector<std::string>{"DROP TRIGGER IF EXISTS functions__scd2_close ON functions",
                                                      "DROP FUNCTION IF EXISTS functions__scd2_close_fn()"}));
  EXPECT_EQ(lines(functions_close().render_function(" AND x"))[6],
            "    AND (valid_from, id) > (NEW.valid_from, NEW.id) AND x;");
}

TEST(Triggers, PendingVersion) {
  Scd2PendingTriggerDef pending{Scd2TriggerDef{"ptdv__scd2_close", "physical_table_data_versions",
                                               "logical_table_data_version_id", "valid_from", "valid_to", "id"}};
  EXPECT_EQ(pending.settle_name(), "physical_table_data_versions__scd2_settle");
  Derived d = pending.derived();
  ASSERT_EQ(d.create_scripts.size(), 3u);
  auto function = lines(d.create_scripts[0]);
  ASSERT_EQ(function.size(), 15u);
  EXPECT_EQ(function[6], "    AND (valid_from, id) > (NEW.valid_from, NEW.id)");
  EXPECT_EQ(function[7], "    AND valid_to > valid_from;");
  EXPECT_EQ(function[8], "  UPDATE physical_table_data_versions SET valid_to = NEW.valid_from");
  EXPECT_EQ(d.create_scripts[1],
            "CREATE TRIGGER ptdv__scd2_close BEFORE INSERT ON physical_table_data_versions\n"
            "FOR EACH ROW WHEN (NEW.valid_to IS DISTINCT FROM NEW.valid_from) EXECUTE FUNCTION ptdv__scd2_close_fn()");
  EXPECT_EQ(d.create_scripts[2],
            "CREATE TRIGGER physical_table_data_versions__scd2_settle BEFORE UPDATE OF valid_from ON "
            "physical_table_data_versions\n"
            "FOR EACH ROW WHEN (OLD.valid_to = OLD.valid_from AND NEW.valid_from > OLD.valid_from) "
            "EXECUTE FUNCTION ptdv__scd2_close_fn()");
  EXPECT_EQ(d.drop_scripts,
            (std::vector<std::string>{
                "DROP TRIGGER IF EXISTS ptdv__scd2_close ON physical_table_data_versions",
                "DROP TRIGGER IF EXISTS physical_table_data_versions__scd2_settle ON physical_table_data_versions",
                "DROP FUNCTION IF EXISTS ptdv__scd2_close_fn()"}));
}

// The prefix "fp" names the function fp_fn and the triggers fp_no_update and fp_no_delete. The
// update trigger fires only for the listed columns, joined with ", ". The function raises every
// time, so it has no RETURN.
TEST(Triggers, InsertOnly) {
  ImmutableColumnsTriggerDef def{"fp", {"id", "snippet", "valid_from"}, "function_patches"};
  Derived d = def.derived();
  EXPECT_EQ(d.create_scripts,
            (std::vector<std::string>{
                "CREATE OR REPLACE FUNCTION fp_fn() RETURNS TRIGGER AS $$\n"
                "BEGIN\n"
                "  RAISE EXCEPTION 'function_patches is insert-only';\n"
                "END;\n"
                "$$ LANGUAGE plpgsql",
                "CREATE TRIGGER fp_no_update BEFORE UPDATE OF id, snippet, valid_from ON function_patches\n"
                "FOR EACH ROW EXECUTE FUNCTION fp_fn()",
                "CREATE TRIGGER fp_no_delete BEFORE DELETE ON function_patches\n"
                "FOR EACH ROW EXECUTE FUNCTION fp_fn()",
            }));
  EXPECT_EQ(d.drop_scripts, (std::vector<std::string>{"DROP TRIGGER IF EXISTS fp_no_update ON function_patches",
                                                      "DROP TRIGGER IF EXISTS fp_no_delete ON function_patches",
                                                      "DROP FUNCTION IF EXISTS fp_fn()"}));
}

// Status may stay the same, which IS DISTINCT FROM lets through. A change must be one of the
// listed (old, new) pairs, else RAISE fills both % with the old and new values. The trigger fires
// only on updates of status.
TEST(Triggers, TransitionsAsPairsAndScoped) {
  TransitionsTriggerDef pairs{"runs__transitions", "runs", "status", std::vector<StatusPair>{{"S", "RR"}, {"RR", "R"}}};
  Derived d = pairs.derived();
  ASSERT_EQ(d.create_scripts.size(), 2u);
  EXPECT_EQ(lines(d.create_scripts[0]),
            (std::vector<std::string>{
                "CREATE OR REPLACE FUNCTION runs__transitions_fn() RETURNS TRIGGER AS $$",
                "BEGIN",
                "  IF NEW.status IS DISTINCT FROM OLD.status AND (OLD.status, NEW.status) NOT IN (VALUES ('S', 'RR'), "
                "('RR', 'R')) THEN",
                "    RAISE EXCEPTION 'runs.status cannot move from % to %', OLD.status, NEW.status;",
                "  END IF;",
                "  RETURN NEW;",
                "END;",
                "$$ LANGUAGE plpgsql",
            }));
  EXPECT_EQ(d.create_scripts[1],
            "CREATE TRIGGER runs__transitions BEFORE UPDATE OF status ON runs\n"
            "FOR EACH ROW EXECUTE FUNCTION runs__transitions_fn()");
  EXPECT_EQ(d.drop_scripts, (std::vector<std::string>{"DROP TRIGGER IF EXISTS runs__transitions ON runs",
                                                      "DROP FUNCTION IF EXISTS runs__transitions_fn()"}));

  // Scoped pairs are flattened into (scope, old, new) triples in the order given, with the scope
  // read from the OLD row: F's two pairs, then ST's one.
  TransitionsTriggerDef scoped{
      "workers__transitions", "workers", "status",
      ScopedTransitions{"worker_type", {{"F", {{"RR", "R"}, {"R", "D"}}}, {"ST", {{"D", "F"}}}}}};
  EXPECT_EQ(lines(scoped.derived().create_scripts[0])[2],
            "  IF NEW.status IS DISTINCT FROM OLD.status AND (OLD.worker_type, OLD.status, NEW.status) NOT IN "
            "(VALUES ('F', 'RR', 'R'), ('F', 'R', 'D'), ('ST', 'D', 'F')) THEN");
}

// The function's name is always the trigger's name plus "_fn()", with no table needed.
TEST(Triggers, DropStatements) {
  EXPECT_EQ(drop_trigger("t__x", "t"), "DROP TRIGGER IF EXISTS t__x ON t");
  EXPECT_EQ(drop_trigger_function("t__x"), "DROP FUNCTION IF EXISTS t__x_fn()");
}
