// Composition of schema sources into install and derived scripts.
#include <gtest/gtest.h>

#include "qv_common/log/log.h"
#include "qv_schema/schema/compose/compose.h"
#include "qv_schema/schema/catalogue/current.h"
#include "qv_schema/schema/compose/entity.h"
#include "qv_schema/schema/source.h"

using namespace qv_schema::schema;
namespace b = qv_schema::builder;

namespace {

// Each object gets one create script and two numbered drop scripts, so the tests can see both
// where an object's drops land and that they stay in their own order: object("A") gives create
// {"create A"} and drops {"drop A 1", "drop A 2"}.
Derived object(const std::string& name) {
  return Derived{{"create " + name}, {"drop " + name + " 1", "drop " + name + " 2"}};
}

// A source whose lists are given outright.
class FixedSource : public SchemaSource {
 public:
  // Tests fill these lists before composing; each override below returns its list by value, so the
  // composed result cannot change the test's lists.
  std::vector<std::string> table_texts, seed_texts, rls_texts;
  std::vector<Derived> trigger_list, view_list, index_list, statistics_list;

  // A fixed version of 7, which the install script's log event reports in its "version" field.
  std::uint64_t current_version() const override { return 7; }
  std::vector<std::string> tables() const override { return table_texts; }
  std::vector<Derived> triggers() const override { return trigger_list; }
  std::vector<Derived> views() const override { return view_list; }
  std::vector<Derived> indexes() const override { return index_list; }
  std::vector<Derived> statistics() const override { return statistics_list; }
  std::vector<std::string> seeds() const override { return seed_texts; }
  std::vector<std::string> rls() const override { return rls_texts; }
  // Any version gives an empty Delta.
  Delta delta(std::uint64_t) const override { return {}; }
};

// While an Events lives, every log event lands in `seen`, because the sink it installs appends to
// it through `this`. Create it before the call under test and keep it alive through the checks.
// The destructor clears the sink so that later logging does not reach a destroyed object.
struct Events {
  std::vector<qv_common::log::Event> seen;
  Events() {
    qv_common::log::set_sink([this](const qv_common::log::Event& e) { seen.push_back(e); });
  }
  ~Events() { qv_common::log::set_sink(nullptr); }
};

// Gives the display text of the event's field called `name`. A missing field gives "<missing>",
// which fails the comparison with a readable value instead of an out-of-range access.
std::string field(const qv_common::log::Event& e, const std::string& name) {
  for (const auto& f : e.fields)
    if (f.name == name) return f.value.display();
  return "<missing>";
}

// Overrides nothing, so it shows what an entity contributes by default: nothing at all.
class Nothing : public compose::Entity {};

// One table, one named index and one seed row; the seed's value "it's" checks that the rendered
// INSERT doubles the single quote.
class Seeded : public compose::Entity {
 public:
  std::vector<b::TableCreateStatement> create_tables() const override {
    b::TableCreateStatement t("things");
    t.column(b::ColumnDef("id").text());
    return {t};
  }
  std::vector<b::IndexCreateStatement> create_indices() const override {
    return {b::IndexCreateStatement().name("things___id___idx").table("things").column("id")};
  }
  std::vector<b::InsertStatement> seeds() const override {
    b::InsertStatement insert("things");
    insert.columns({"id"});
    // An EXPECT here marks the running test failed if `values` rejects the row, yet still returns
    // the insert.
    EXPECT_TRUE(insert.values({b::val("it's")}));
    return {insert};
  }
};

// An index with no name, which compose::indexes must refuse by ending the process.
class Unnamed : public compose::Entity {
 public:
  std::vector<b::IndexCreateStatement> create_indices() const override {
    return {b::IndexCreateStatement().table("things").column("id")};
  }
};

}  // namespace

// Tables come first, then the create scripts of triggers, views, indexes and statistics, then
// seeds, then RLS, with no drop scripts. The single Debug event counts total = 2 tables + 4
// creates + 1 seed + 1 rls = 8.
TEST(Source, InstallScriptOrder) {
  FixedSource s;
  s.table_texts = {"t1", "t2"};
  s.trigger_list = {object("trigger")};
  s.view_list = {object("view")};
  s.index_list = {object("index")};
  s.statistics_list = {object("stats")};
  s.seed_texts = {"seed"};
  s.rls_texts = {"rls"};
  Events events;
  EXPECT_EQ(install_script(s), (std::vector<std::string>{"t1", "t2", "create trigger", "create view", "create index",
                                                         "create stats", "seed", "rls"}));
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].message, "Install script composed");
  EXPECT_EQ(events.seen[0].level, qv_common::log::Level::Debug);
  EXPECT_EQ(field(events.seen[0], "version"), "7");
  EXPECT_EQ(field(events.seen[0], "tables"), "2");
  EXPECT_EQ(field(events.seen[0], "total"), "8");
}

// With only tables set, the script is just the tables, and total equals tables (3).
TEST(Source, InstallScriptOfTablesOnly) {
  FixedSource s;
  s.table_texts = {"t1", "t2", "t3"};
  Events events;
  EXPECT_EQ(install_script(s), s.table_texts);
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(field(events.seen[0], "tables"), "3");
  EXPECT_EQ(field(events.seen[0], "total"), "3");
}

// Drops run by kind (views, triggers, indexes, statistics) with each kind's list reversed (B
// before A, F before E), but each object's own drops keep their order. Creates run by kind in the
// other order (indexes, statistics, triggers, views), each list in its given order.
TEST(Source, DerivedScriptsDropInReverseAndCreateByKind) {
  FixedSource s;
  s.view_list = {object("A"), object("B")};
  s.trigger_list = {object("C")};
  s.index_list = {object("D")};
  s.statistics_list = {object("E"), object("F")};
  auto scripts = derived_scripts(s);
  EXPECT_EQ(scripts.drop,
            (std::vector<std::string>{"drop B 1", "drop B 2", "drop A 1", "drop A 2", "drop C 1", "drop C 2",
                                      "drop D 1", "drop D 2", "drop F 1", "drop F 2", "drop E 1", "drop E 2"}));
  EXPECT_EQ(scripts.create,
            (std::vector<std::string>{"create D", "create E", "create F", "create C", "create A", "create B"}));
}

// The Nothing entries on either side add nothing, so only Seeded's statements appear. An index
// becomes a Derived whose drop is DROP INDEX IF EXISTS on its name. A list of Nothing alone gives
// empty lists.
TEST(Source, EntitiesContributeOnlyWhatTheyOverride) {
  compose::Entities entities = {std::make_shared<Nothing>(), std::make_shared<Seeded>(), std::make_shared<Nothing>()};
  EXPECT_EQ(compose::tables(entities), (std::vector<std::string>{R"(CREATE TABLE "things" ( "id" text ))"}));
  EXPECT_EQ(compose::indexes(entities),
            (std::vector<Derived>{{{R"(CREATE INDEX "things___id___idx" ON "things" ("id"))"},
                                   {R"(DROP INDEX IF EXISTS "things___id___idx")"}}}));
  EXPECT_EQ(compose::seeds(entities), (std::vector<std::string>{R"(INSERT INTO "things" ("id") VALUES ('it''s'))"}));
  EXPECT_TRUE(compose::triggers(entities).empty());
  EXPECT_TRUE(compose::views(entities).empty());
  EXPECT_TRUE(compose::statistics(entities).empty());
  compose::Entities nothing = {std::make_shared<Nothing>()};
  EXPECT_TRUE(compose::tables(nothing).empty());
  EXPECT_TRUE(compose::indexes(nothing).empty());
  EXPECT_TRUE(compose::seeds(nothing).empty());
}

// The process must die with a message containing "every index is named"; the cast discards the
// result that is never reached.
TEST(SourceDeathTest, EveryIndexIsNamed) {
  compose::Entities entities = {std::make_shared<Unnamed>()};
  EXPECT_DEATH((void)compose::indexes(entities), "every index is named");
}

// Checks the real catalogue. There are 95 statements; groups fills the first five: a project_id
// default from the app.project_id setting (NULLIF turns an empty setting into NULL), enable and
// force RLS, the isolation policy and the across_projects policy for qv_across_projects.
TEST(Source, RowLevelSecurityOfTheCurrentCatalogue) {
  auto rls = catalogue::source().rls();
  ASSERT_EQ(rls.size(), 95u);
  EXPECT_EQ(
      std::vector<std::string>(rls.begin(), rls.begin() + 5),
      (std::vector<std::string>{
          "ALTER TABLE groups ALTER COLUMN project_id SET DEFAULT NULLIF(current_setting('app.project_id', true), '')",
          "ALTER TABLE groups ENABLE ROW LEVEL SECURITY",
          "ALTER TABLE groups FORCE ROW LEVEL SECURITY",
          "CREATE POLICY project_isolation ON groups USING (project_id = current_setting('app.project_id', true)) "
          "WITH CHECK (project_id = current_setting('app.project_id', true))",
          "CREATE POLICY across_projects ON groups TO qv_across_projects USING (true) WITH CHECK (true)",
      }));
  // "ALTER TABLE " (12 characters) plus "metrics_facts" (13) gives 25, so metrics_facts holds
  // indexes 90 to 94, the last five.
  EXPECT_EQ(rls[90].substr(0, 25), "ALTER TABLE metrics_facts");
  EXPECT_EQ(rls[94],
            "CREATE POLICY across_projects ON metrics_facts TO qv_across_projects USING (true) WITH CHECK (true)");
  EXPECT_EQ(catalogue::source().current_version(), 13u);
}
