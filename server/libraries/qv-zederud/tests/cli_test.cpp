/*
 * Tests how request values are resolved and how the command-line count options are parsed.
 * resolve_value handles one string with the env: and val: prefixes. resolve_yaml applies the same
 * rule to every plain string and key of a parsed YAML tree and merges keys that become equal.
 * parse_mb and parse_count check numeric arguments and word their errors. The tests call setenv
 * and unsetenv, so variables such as QV_TEST_VALUE are shared by every test in the process, and
 * each test sets what it reads.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "qv_common/yaml/parse.h"
#include "ruzezivadev2/cli.h"
#include "ruzezivadev2/request/resolve.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;

// A prefix counts only when it is lowercase and comes first. "env:" reads a variable. "val:" is
// stripped once and the rest is kept untouched. Anything else, including "ENV:" or a leading
// space, comes back as written.
TEST(ResolveValue, Prefixes) {
  setenv("QV_TEST_VALUE", "from-env", 1);
  unsetenv("QV_TEST_UNSET");
  EXPECT_EQ(*request::resolve_value("env:QV_TEST_VALUE"), "from-env");
  EXPECT_EQ(*request::resolve_value("val:env:QV_TEST_VALUE"), "env:QV_TEST_VALUE");
  EXPECT_EQ(*request::resolve_value("plain"), "plain");
  EXPECT_EQ(*request::resolve_value("ENV:QV_TEST_VALUE"), "ENV:QV_TEST_VALUE");
  EXPECT_EQ(*request::resolve_value(" env:QV_TEST_VALUE"), " env:QV_TEST_VALUE");
  // "val:" with nothing after it resolves to the empty string, not an error.
  EXPECT_EQ(*request::resolve_value("val:"), "");
  // An unset variable is an error, and its message quotes the variable's name.
  EXPECT_EQ(request::resolve_value("env:QV_TEST_UNSET").error().message(),
            "environment variable not set: 'QV_TEST_UNSET'");
  // A variable whose bytes are not valid UTF-8 also fails to resolve.
  setenv("QV_TEST_BAD_UTF8", "\xFF", 1);
  EXPECT_FALSE(request::resolve_value("env:QV_TEST_BAD_UTF8").ok());
}

// The key env:QV_TEST_KEY resolves to "uri". val: stops resolution, so env:X stays literal. 5,
// true and null are not strings and stay as they are. A !T-tagged scalar is not resolved, so the
// unset NOPE causes no error.
TEST(ResolveYaml, ResolvesStringsAndKeysOnly) {
  setenv("QV_TEST_KEY", "uri", 1);
  setenv("QV_TEST_VALUE", "from-env", 1);
  auto doc = qv_common::yaml::parse(
      "env:QV_TEST_KEY: env:QV_TEST_VALUE\nlist: [val:env:X, 5, true, null]\ntagged: !T env:NOPE\n");
  auto resolved = request::resolve_yaml(*doc);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->find("uri")->as_string(), "from-env");
  EXPECT_EQ(resolved->find("list")->as_sequence()[0].as_string(), "env:X");
  EXPECT_EQ(resolved->find("tagged")->as_string(), "env:NOPE");
  // keys that become equal merge: the later value in the earlier position
  setenv("QV_TEST_A", "a", 1);
  // The third key resolves to "a" and duplicates the first, so two entries remain. Entry 0 keeps
  // its place and takes the later value 3.
  auto merged = request::resolve_yaml(*qv_common::yaml::parse("a: 1\nb: 2\nenv:QV_TEST_A: 3\n"));
  ASSERT_EQ(merged->as_mapping().size(), 2u);
  EXPECT_EQ(merged->as_mapping()[0].second.as_integer().as_u64(), 3u);
  unsetenv("QV_TEST_UNSET");
  // An unset variable anywhere in the tree, here inside a sequence, fails the whole call with the
  // same message as resolve_value.
  EXPECT_EQ(request::resolve_yaml(*qv_common::yaml::parse("x: [env:QV_TEST_UNSET]")).error().message(),
            "environment variable not set: 'QV_TEST_UNSET'");
}

TEST(ResolveYaml, KeysOfEveryKindMergeWhenTheyBecomeEqual) {
  setenv("QV_TEST_A", "a", 1);
  struct Case {
    const char* doc;
    std::size_t entries;
  };
  // The first three cases become equal after resolution, leaving one entry. [a] against [a, 1]
  // differs in length. Tagged keys are not resolved. Integer 1 and string '1' stay distinct keys.
  const Case cases[] = {
      {"? [env:QV_TEST_A, 1]\n: x\n? [a, 1]\n: y\n", 1},
      {"? {k: env:QV_TEST_A}\n: x\n? {k: a}\n: y\n", 1},
      {"? {env:QV_TEST_A: k}\n: x\n? {a: k}\n: y\n", 1},
      {"? [env:QV_TEST_A]\n: x\n? [a, 1]\n: y\n", 2},
      {"!T env:QV_TEST_A: x\n!T a: y\n", 2},  // tagged values stay as written
      {"1: x\n'1': y\n", 2},
  };
  for (const auto& c : cases) {
    auto resolved = request::resolve_yaml(*qv_common::yaml::parse(c.doc));
    ASSERT_TRUE(resolved.ok()) << c.doc;
    EXPECT_EQ(resolved->as_mapping().size(), c.entries) << c.doc;
  }
  // [env:QV_TEST_A] becomes [a] and equals the third key. The merged entry stays at position 0
  // with the later value "y", and "2: z" stays beside it.
  auto merged = request::resolve_yaml(*qv_common::yaml::parse("? [env:QV_TEST_A]\n: x\n2: z\n? [a]\n: y\n"));
  ASSERT_EQ(merged->as_mapping().size(), 2u);
  EXPECT_EQ(merged->as_mapping()[0].second.as_string(), "y");
  // many keys of another kind than text, none equal to another
  std::string doc;
  // 20000 distinct integer keys, each with a sequence value, must all survive resolution.
  for (int i = 0; i < 20000; ++i) doc += std::to_string(i) + ": [" + std::to_string(i) + "]\n";
  EXPECT_EQ(request::resolve_yaml(*qv_common::yaml::parse(doc))->as_mapping().size(), 20000u);
}

// parse_mb takes plain decimal digits with at most one leading '+'.
TEST(ValueParsers, NumbersAndCounts) {
  EXPECT_EQ(*cli::parse_mb("+5"), 5u);
  // the largest whose bytes a 64-bit count holds, and past it
  EXPECT_EQ(*cli::parse_mb("17592186044415"), 17592186044415ull);
  for (const char* big : {"17592186044416", "18446744073709551615"}) {
    auto r = cli::parse_mb(big);
    ASSERT_FALSE(r.ok()) << big;
    EXPECT_EQ(r.error().message(), std::string("invalid --staging-threshold-mb value: '") + big +
                                       "': more than 17592186044415 MB, the most bytes a count holds");
  }
  // Empty input, a lone '+', signs other than one '+', whitespace, exponents and hex all get the
  // short message. 18446744073709551616 is one past the largest unsigned 64-bit value, so it fails
  // the digit parse itself rather than the cap.
  for (const char* bad : {"", "+", "-1", " 5", "5 ", "1e3", "18446744073709551616", "0x10", "++5"}) {
    auto r = cli::parse_mb(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), std::string("invalid --staging-threshold-mb value: '") + bad + "'");
  }
  // parse_count accepts zero, names both options in its error, and resolves env: prefixes the way
  // resolve_value does.
  EXPECT_EQ(*cli::parse_count("0"), 0u);
  EXPECT_EQ(cli::parse_count("lots").error().message(), "invalid --max-staged/max-streaming value: 'lots'");
  setenv("QV_TEST_COUNT", "7", 1);
  EXPECT_EQ(*cli::parse_count("env:QV_TEST_COUNT"), 7u);
}
