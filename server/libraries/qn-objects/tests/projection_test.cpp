/*
 * Tests extended identifier enumerations and the projections built from them, over a chain of test
 * identifiers whose innermost base is an insertable part. One test checks that base members
 * wrapped through several levels still render their own names and work in built SQL statements.
 * The others check each projection's table, column order, display name and scope flag, that
 * repeated calls share one display text, and how type names lose a suffix and split into words.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qn_objects/dao_registry/projection.h"
#include "qv_schema/builder/postgres.h"

using namespace qn_objects::dao_registry;
namespace b = qv_schema::builder;

namespace {

// A stored table's object over its insertable part, two objects extending it
// (one adding columns, one only reading another view), and one more level.
QV_IDENTIFIERS(ThingInsertDBIden, "things", Id, Name)
QV_EXTENDED_IDENTIFIERS(ThingDBIden, ThingInsertDBIden, "things", ProjectId, ValidTo)
QV_EXTENDED_IDENTIFIERS(ActiveThingDBIden, ThingDBIden, "things__active")
QV_EXTENDED_IDENTIFIERS(ThingDBWithFunctionIden, ThingDBIden, "things__with_function", FunctionId)
QV_EXTENDED_IDENTIFIERS(ThingDBWithNamesIden, ThingDBWithFunctionIden, "things__with_names", Owner, Group)

QV_DATA_OBJECT(ThingDB)
QV_DATA_OBJECT(ActiveThingDB)
QV_DATA_OBJECT(ThingDBWithFunction)
QV_DATA_OBJECT(ThingDBWithNames)

using Names = std::vector<std::string>;

}  // namespace

TEST(ExtendedIdentifiers, BaseMembersRenderThroughEveryLevel) {
  // Three nested base() calls wrap the insertable part's Name member through every level, and
  // name_of visits down to it.
  auto name = ThingDBWithNamesIden::base(ThingDBWithFunctionIden::base(ThingDBIden::base(ThingInsertDBIden::Name)));
  EXPECT_EQ(name_of(name), "name");
  // Member 0 of an intermediate own enumeration, wrapped as a base, renders that level's view name
  // rather than the outer one.
  EXPECT_EQ(name_of(ThingDBWithNamesIden::base(ThingDBWithFunctionIden::Own::Table)), "things__with_function");
  EXPECT_EQ(name_of(ThingDBWithNamesIden(ThingDBWithNamesIden::Own::Table)), "things__with_names");
  EXPECT_EQ(name_of(ThingDBWithNamesIden(ThingDBWithNamesIden::Own::Group)), "group");
  // member 0 of the own enumeration and member 0 of the base are different members
  EXPECT_NE(ThingDBIden(ThingDBIden::Own::Table), ThingDBIden::base(ThingInsertDBIden::Table));
  EXPECT_NE(ThingDBIden(ThingDBIden::Own::Table), ThingDBIden(ThingDBIden::Own::ProjectId));

  // usable in built statements like plain members
  b::SelectStatement select;
  // Both kinds of member convert to builder identifiers, so a base member and an own member can
  // share one column expression, each quoted.
  select.column(b::col(ThingDBIden(ThingDBIden::Own::Table), ThingDBIden::base(ThingInsertDBIden::Id)))
      .column(b::col(ThingDBIden(ThingDBIden::Own::ValidTo)))
      .from(b::table(ThingDBIden(ThingDBIden::Own::Table)));
  EXPECT_EQ(b::to_sql(select), R"(SELECT "things"."id", "valid_to" FROM "things")");
}

TEST(Projections, TableColumnsInnermostFirstDisplayAndScope) {
  struct Case {
    DaoProjection projection;
    std::string table;
    Names columns;
    std::string_view display;
    bool scoped;
  };
  // The WithFunction and WithNames objects display as Thing because without_object_suffix strips
  // their suffix from the type name.
  const Case cases[] = {
      {dao_projection<ThingDB>(), "things", {"id", "name", "project_id", "valid_to"}, "Thing", false},
      {scoped_dao_projection<ThingDB>(), "things", {"id", "name", "project_id", "valid_to"}, "Thing", true},
      // nothing of its own: the base's columns from another view
      {scoped_dao_projection<ActiveThingDB>(),
       "things__active",
       {"id", "name", "project_id", "valid_to"},
       "Active Thing",
       true},
      {scoped_dao_projection<ThingDBWithFunction>(),
       "things__with_function",
       {"id", "name", "project_id", "valid_to", "function_id"},
       "Thing",
       true},
      {scoped_dao_projection<ThingDBWithNames>(),
       "things__with_names",
       {"id", "name", "project_id", "valid_to", "function_id", "owner", "group"},
       "Thing",
       true},
  };
  for (const auto& c : cases) {
    // Tagging failures with the table tells the cases apart, except the first two, which differ
    // only in the scope flag.
    SCOPED_TRACE(c.table);
    EXPECT_EQ(c.projection.table, c.table);
    EXPECT_EQ(c.projection.columns, c.columns);
    EXPECT_EQ(c.projection.display, c.display);
    EXPECT_EQ(c.projection.scoped, c.scoped);
    // the list is allocated once, for the exact count
    EXPECT_EQ(c.projection.columns.capacity(), c.columns.size());
  }
}

TEST(Projections, EachCallBuildsAnEqualProjectionOverOneStaticDisplayText) {
  DaoProjection first = scoped_dao_projection<ThingDBWithNames>();
  DaoProjection second = scoped_dao_projection<ThingDBWithNames>();
  EXPECT_EQ(first, second);
  // Each call builds a new vector, so the column storage differs, while display points into the
  // one kDisplayText of the type.
  EXPECT_NE(first.columns.data(), second.columns.data());
  EXPECT_EQ(first.display.data(), second.display.data());
  // The unscoped projection differs only in scoped, which the defaulted operator== compares.
  EXPECT_NE(first, dao_projection<ThingDBWithNames>());
}

TEST(Projections, DisplayNamesSplitTheTypeNameWithoutItsSuffixAtCapitals) {
  // display_name is constexpr, so this split is checked at compile time; kDisplayText gets twice
  // the 16 characters of the type name.
  static_assert(display_name<ThingDBWithNames>() == "Thing");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ActiveLogicalTableDataVersionDB", "Active Logical Table Data Version"},
      {"PhysicalTableDataVersionDBWithFunction", "Physical Table Data Version"},
      {"FunctionRunDBWithNames", "Function Run"},
      {"UserRoleDB", "User Role"},
      {"MetricsFactDB", "Metrics Fact"},
      // only the last suffix goes, and every capital starts a word
      {"DBLinkDB", "D B Link"},
      {"DBWithNamesDB", "D B With Names"},
  };
  for (auto [type_name, display] : cases) {
    // A capacity of 64 is at least twice the longest stripped name here, as words_at_capitals
    // requires.
    EXPECT_EQ(words_at_capitals<64>(without_object_suffix(type_name)).view(), display) << type_name;
  }
}
