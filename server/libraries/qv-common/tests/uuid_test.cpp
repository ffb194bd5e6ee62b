/*
 * Draws 200 identifiers and checks that each is 32 lower-case hex digits with version digit 4 at
 * index 12 and a variant digit of 8, 9, a or b at index 16, and that none repeat.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qv_common/uuid.h"

using namespace qv_common;

TEST(Uuid, RandomVersion4InLowerHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid::new_v4_hex();
    ASSERT_EQ(id.size(), 32u);
    for (char c : id) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}
