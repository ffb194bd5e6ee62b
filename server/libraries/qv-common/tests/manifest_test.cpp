/*
 * Tests for the manifest reader. `manifest::parse` turns mapping text into an object with the five
 * fields `name`, `config`, `work`, `queue` and `etc`, or into an error whose message names the
 * problem. `manifest::read` loads the file `inf` from the current working folder and applies a
 * size bound before parsing. Every failure is checked through `ok()` and `error()`, never by
 * throwing.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "qv_common/manifest/manifest.h"
#include "qv_testing/env.h"

using namespace qv_common;
namespace fs = std::filesystem;

TEST(Manifest, FiveRequiredKeysOthersIgnored) {
  // The unknown `extra` key holds a sequence, and it is still accepted and dropped, so unknown
  // keys are not type-checked.
  auto inf = manifest::parse("name: worker-a\nconfig: /c\nwork: w\nqueue: q\netc: e\nextra: [1, 2]\n");
  ASSERT_TRUE(inf.ok()) << inf.error();
  EXPECT_EQ(inf->name, "worker-a");
  EXPECT_EQ(inf->config, fs::path("/c"));
  EXPECT_EQ(inf->work, fs::path("w"));
  EXPECT_EQ(inf->queue, fs::path("q"));
  EXPECT_EQ(inf->etc, fs::path("e"));
}

TEST(Manifest, MalformedManifestsAreUnreadable) {
  const std::string good_tail = "work: w\nqueue: q\netc: e\n";
  // Each case pairs malformed text with a fragment that the error must contain. The match is by
  // substring, so a longer message still passes, and the last case only needs the word "invalid".
  const std::pair<std::string, const char*> cases[] = {
      {"name: n\nconfig: c\nwork: w\netc: e\n", "missing field `queue`"},
      {"name: n\nconfig: c\nconfig: d\n" + good_tail, "duplicate entry with key \"config\""},
      {"name: n\nconfig: 12\n" + good_tail, "invalid type: integer `12`, expected a string"},
      {"name: true\nconfig: c\n" + good_tail, "invalid type: boolean `true`, expected a string"},
      {"name: n\nconfig:\n" + good_tail, "invalid type: unit value, expected a string"},
      {"name: n\nconfig: [c]\n" + good_tail, "invalid type: sequence, expected a string"},
      {"- name\n- config\n", "invalid type: sequence, expected struct Inf"},
      {"", "invalid type: unit value, expected struct Inf"},
      {"name: [unclosed\n", "did not find expected"},
      {"\xff\xfe garbage", "invalid"},
  };
  for (const auto& [text, message] : cases) {
    auto inf = manifest::parse(text);
    ASSERT_FALSE(inf.ok()) << text;
    EXPECT_NE(inf.error().find(message), std::string::npos) << text << " -> " << inf.error();
  }
}

TEST(Manifest, ReadsInfOfTheWorkingFolder) {
  TempDir dir;
  const fs::path before = fs::current_path();
  // `read` takes no path and resolves `inf` against the working folder, so the test moves into the
  // temporary folder. Only EXPECTs follow, so the restore at the end always runs.
  fs::current_path(dir.path());
  EXPECT_FALSE(manifest::read().ok());  // absent
  fs::create_directory("inf");
  EXPECT_FALSE(manifest::read().ok());  // a folder
  fs::remove("inf");
  std::ofstream("inf") << "name: n\nconfig: c\nwork: w\nqueue: q\netc: e\n";
  EXPECT_TRUE(manifest::read().ok());
  // The default `ofstream` mode truncates the file. Padding of `kMaxManifestBytes` characters
  // pushes a manifest that would otherwise parse past the bound, so the rejection can only come
  // from its size.
  std::ofstream("inf") << "name: n\nconfig: c\nwork: w\nqueue: q\netc: e\npad: '"
                       << std::string(manifest::kMaxManifestBytes, 'x') << "'\n";
  EXPECT_FALSE(manifest::read().ok());  // past the size bound
  fs::current_path(before);
}
