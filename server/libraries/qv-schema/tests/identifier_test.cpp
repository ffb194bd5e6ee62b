/*
 * Checks that QV_IDENTIFIERS and QV_COLUMN_IDENTIFIERS turn member names into snake_case SQL
 * names, and that the table name comes first when one is given. members_of yields the members in
 * declaration order, including those of the library's own PlomtrixSystem.
 */
#include <gtest/gtest.h>

#include "qv_schema/builder/expr.h"
#include "qv_schema/system.h"

using namespace qv_schema;

namespace {

QV_IDENTIFIERS(Things, "things__with_names", Id, FullName, Private, TsHourMs)
QV_IDENTIFIERS(Alias, "inner_fr")
QV_COLUMN_IDENTIFIERS(Roles, Id, ParentId)

}  // namespace

TEST(Identifiers, MembersRenderTheirNameTexts) {
  EXPECT_EQ(name_of(Things::Table), "things__with_names");
  EXPECT_EQ(name_of(Things::FullName), "full_name");
  EXPECT_EQ(name_of(Things::Private), "private");
  EXPECT_EQ(name_of(Things::TsHourMs), "ts_hour_ms");
  EXPECT_EQ(name_of(Alias::Table), "inner_fr");
  EXPECT_EQ(name_of(Roles::Id), "id");
  EXPECT_EQ(name_of(Roles::ParentId), "parent_id");
  EXPECT_EQ(builder::Iden(Things::Id).name, "id");
}

TEST(Identifiers, IterateInDeclarationOrder) {
  std::vector<std::string> names;
  // The table comes first, so five entries are expected for four column members. Roles has no
  // table, so it yields only its two columns.
  for (auto member : members_of<Things>()) names.emplace_back(name_of(member));
  EXPECT_EQ(names, (std::vector<std::string>{"things__with_names", "id", "full_name", "private", "ts_hour_ms"}));
  EXPECT_EQ(members_of<Alias>().size(), 1u);
  EXPECT_EQ(members_of<Roles>().size(), 2u);
  names.clear();
  for (auto member : members_of<PlomtrixSystem>()) names.emplace_back(name_of(member));
  EXPECT_EQ(names, (std::vector<std::string>{"plomtrix_system", "name", "value"}));
}
