/*
 * Tests for instance settings. `parse` turns text into a map of lowercased keys to string values,
 * and `load` reads `settings.yaml` from an instance folder. `SettingsManager` answers lookups from
 * four layers, in this order: the global variable `QV_<KEY>`, the instance variable
 * `QV__<NAME>_<KEY>` (where NAME is the final component of `QV_PATH_INSTANCE`, here "inst"), the
 * file, and the template defaults. The manager reloads the file when its modification time moves
 * forward and logs each reload. On creation it moves a seed file from
 * `$HOME/.plomtrix/settings_<NAME>.yaml` into the instance folder. Events are captured per target
 * to check the log messages.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "qv_common/log/log.h"
#include "qv_common/settings/settings.h"
#include "qv_testing/env.h"
#include "qv_testing/events.h"

using namespace qv_common;
using namespace qv_common::settings;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders and truncates, so each call replaces the whole file.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Marks a file as changed after the manager loaded it, without waiting.
void touch_later(const fs::path& path) {
  // Setting the time one hour ahead makes the file newer than the time recorded at the last load.
  // This holds even when the rewrite lands in the same timestamp tick as the load.
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(1));
}

// The events of the settings module while it lives.
class EventLog : public CapturedEvents {
 public:
  // Only events whose target equals this string are kept.
  EventLog() : CapturedEvents("qv_common::settings") {}
};

// An instance folder ".../inst" and a home folder, with the variables pointing at them.
class SettingsTest : public testing::Test {
 protected:
  // `HOME` locates the seed and `QV_PATH_INSTANCE` names the instance folder. The override
  // variables are unset so that the runner's own environment cannot outrank the file values the
  // tests expect. `env_` puts all of them back after the test.
  void SetUp() override {
    env_.set("HOME", home().string());
    env_.set("QV_PATH_INSTANCE", instance().string());
    for (const char* name : {"QV_LOG_WITH_ANSI", "QV__INST_LOG_WITH_ANSI", "QV_COLOUR", "QV__INST_COLOUR"})
      env_.unset(name);
  }
  fs::path home() const { return root_.path() / "home"; }
  fs::path instance() const { return root_.path() / "srv" / "inst"; }
  fs::path settings_file() const { return instance() / "settings.yaml"; }
  // The seed name carries "inst", the final component of `instance()`.
  fs::path seed() const { return home() / ".plomtrix" / "settings_inst.yaml"; }

  TempDir root_;
  ScopedEnv env_;
};

}  // namespace

// One value that is not a string rejects the whole document: booleans, numbers, null, sequences
// and maps all do. Quoted 'true' and a bare `yes` both stay text. Keys are lowercased, as in `B`
// becoming `b`. Empty or comment-only text gives an empty map, while duplicate keys, a non-mapping
// document and broken syntax give nullopt.
TEST(SettingsParse, EveryValueMustBeText) {
  struct Case {
    const char* text;
    std::optional<Settings> expected;
  };
  const Case cases[] = {
      {"", Settings{}},
      {"# only a comment\n", Settings{}},
      {"a: x\nB: 'true'\nc: \"10\"\nd: yes\ne: ''\n",
       Settings{{"a", "x"}, {"b", "true"}, {"c", "10"}, {"d", "yes"}, {"e", ""}}},
      {"Log_With_ANSI: \"true\"\n", Settings{{"log_with_ansi", "true"}}},
      {"a: true\n", std::nullopt},
      {"a: 10\n", std::nullopt},
      {"a: 1.5\n", std::nullopt},
      {"a:\n", std::nullopt},
      {"a: [x]\n", std::nullopt},
      {"a: {b: c}\n", std::nullopt},
      {"ok: x\nbad: {b: c}\n", std::nullopt},
      {"- a\n- b\n", std::nullopt},
      {"just text\n", std::nullopt},
      {"a: x\na: y\n", std::nullopt},
      {"a: [unclosed\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::parse(c.text), c.expected) << c.text;
}

TEST(SettingsParse, TemplateHoldsTheDefaults) {
  // The template is the last layer and the only source of defaults. Any key outside it, such as
  // `colour`, has no fallback.
  EXPECT_EQ(SETTINGS(), (Settings{{"log_with_ansi", "false"}, {"env_log_mode", "name"}}));
}

// A trailing slash or `.` is ignored. A path that ends in `..`, the root and the empty path have
// no usable name.
TEST(SettingsFinalComponent, TakesTheLastNamedFolder) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/srv/worker1", "worker1"}, {"/srv/worker1/", "worker1"}, {"/srv/worker1/.", "worker1"},
      {"worker1", "worker1"},      {"/", std::nullopt},          {"/srv/..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(final_component(path), expected) << path;
}

// `load` does not need the folder to exist. A missing file yields an empty map, while an
// unparsable file, a folder in its place or a file over `kMaxSettingsBytes` yields nullopt.
TEST_F(SettingsTest, LoadTreatsMissingFileAsEmptyAndBadFilesAsNothing) {
  EXPECT_EQ(load(instance()), Settings{});  // neither folder nor file
  write(settings_file(), "a: x\n");
  EXPECT_EQ(load(instance()), (Settings{{"a", "x"}}));
  write(settings_file(), "a: {b: c}\n");
  EXPECT_EQ(load(instance()), std::nullopt);
  fs::remove(settings_file());
  fs::create_directory(settings_file());
  EXPECT_EQ(load(instance()), std::nullopt);
  fs::remove(settings_file());
  write(settings_file(), "a: '" + std::string(kMaxSettingsBytes, 'x') + "'\n");
  EXPECT_EQ(load(instance()), std::nullopt);
}

// An empty global variable still counts as set and wins with "" instead of falling through. Each
// case gets its own `ScopedEnv` and a removed instance folder, so nothing leaks from an earlier
// case.
TEST_F(SettingsTest, EachSourceWinsOverTheOnesAfterIt) {
  struct Case {
    const char* name;
    std::optional<std::string> global_var, instance_var, file;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"global variable", "g", "i", "f", "g"},
      {"empty global variable", "", "i", "f", ""},
      {"instance variable", std::nullopt, "i", "f", "i"},
      {"settings file", std::nullopt, std::nullopt, "f", "f"},
      {"template", std::nullopt, std::nullopt, std::nullopt, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    c.global_var ? env.set("QV_LOG_WITH_ANSI", *c.global_var) : env.unset("QV_LOG_WITH_ANSI");
    c.instance_var ? env.set("QV__INST_LOG_WITH_ANSI", *c.instance_var) : env.unset("QV__INST_LOG_WITH_ANSI");
    fs::remove_all(instance());
    if (c.file) write(settings_file(), "log_with_ansi: '" + *c.file + "'\n");
    auto manager = SettingsManager::create();
    EXPECT_EQ(manager->lookup("log_with_ansi"), c.expected);
    // keys are matched without regard to case
    EXPECT_EQ(manager->lookup("LOG_WITH_ANSI"), c.expected);
  }
}

TEST_F(SettingsTest, InvalidUtf8VariableCountsAsUnsetAndUnknownKeysHaveNoValue) {
  // The unusable global value is treated as unset, so the instance variable answers with "yes".
  env_.set("QV_LOG_WITH_ANSI", "\xff");
  env_.set("QV__INST_LOG_WITH_ANSI", "yes");
  auto manager = SettingsManager::create();
  EXPECT_EQ(manager->lookup("log_with_ansi"), "yes");
  EXPECT_EQ(manager->lookup("colour"), std::nullopt);
}

// Without an instance folder the seed is neither moved nor read, so the template answers. The
// variable set after creation still takes effect, which shows that variables are read at each
// lookup.
TEST_F(SettingsTest, WithoutInstanceOnlyVariablesAndTemplateAnswer) {
  env_.unset("QV_PATH_INSTANCE");
  write(seed(), "log_with_ansi: 'true'\n");
  auto manager = SettingsManager::create();
  EXPECT_EQ(manager->instance_dir(), std::nullopt);
  EXPECT_EQ(manager->table(), "No instance settings specified.");
  EXPECT_EQ(manager->lookup("log_with_ansi"), "false");
  env_.set("QV_LOG_WITH_ANSI", "true");
  EXPECT_EQ(manager->lookup("log_with_ansi"), "true");
  EXPECT_TRUE(fs::exists(seed()));
}

// The table lists entries as "- 'key': 'value'" lines in key order rather than file order, and it
// has no trailing newline.
TEST_F(SettingsTest, ReloadsWhenTheFileChanges) {
  EventLog events;
  write(settings_file(), "log_with_ansi: 'true'\ncolour: red\n");
  auto manager = SettingsManager::create();
  EXPECT_EQ(manager->table(), "- 'colour': 'red'\n- 'log_with_ansi': 'true'");
  EXPECT_EQ(manager->lookup("log_with_ansi"), "true");
  // Neither creation nor the first lookup logs anything, because the file is not newer than the
  // load.
  EXPECT_TRUE(events.take().empty());  // not newer than the load: not read again

  write(settings_file(), "colour: blue\n");
  touch_later(settings_file());
  EXPECT_EQ(manager->lookup("colour"), "blue");
  EXPECT_EQ(manager->lookup("log_with_ansi"), "false");  // gone from the file: the template answers
  auto seen = events.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            std::make_pair(log::Level::Debug,
                           std::string("Loaded new instance settings. Current settings:\n- 'colour': 'blue'")));
  // The reload recorded the new time, so a repeat lookup neither reloads nor logs.
  EXPECT_EQ(manager->lookup("colour"), "blue");
  EXPECT_TRUE(events.take().empty());
}

// A failed reload keeps the old table. It evidently does not advance the recorded time either, so
// each later lookup tries again and logs another warning, which the inner loop checks twice.
TEST_F(SettingsTest, BadRewriteKeepsTheTableAndWarnsOnEveryLookup) {
  EventLog events;
  write(settings_file(), "colour: red\n");
  auto manager = SettingsManager::create();
  for (const char* bad : {"colour: true\n", "colour: [red\n"}) {
    SCOPED_TRACE(bad);
    write(settings_file(), bad);
    touch_later(settings_file());
    for (int lookup = 0; lookup < 2; ++lookup) {
      EXPECT_EQ(manager->lookup("colour"), "red");
      auto seen = events.take();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].first, log::Level::Warn);
      EXPECT_EQ(seen[0].second,
                "Failed loading new instance settings. Keeping the current ones. Current settings:\n- 'colour': 'red'");
    }
  }
  // a folder in the file's place is just as unloadable
  fs::remove(settings_file());
  // The folder gets a future time, like the rewritten files, so the manager attempts a reload and
  // fails.
  fs::create_directory(settings_file());
  touch_later(settings_file());
  EXPECT_EQ(manager->lookup("colour"), "red");
  EXPECT_EQ(events.take().size(), 1u);
}

// A removed file is noticed without any time change and empties the table, so the template
// answers.
TEST_F(SettingsTest, DeletedFileEmptiesTheTable) {
  write(settings_file(), "log_with_ansi: 'true'\n");
  auto manager = SettingsManager::create();
  EXPECT_EQ(manager->lookup("log_with_ansi"), "true");
  fs::remove(settings_file());
  EXPECT_EQ(manager->lookup("log_with_ansi"), "false");
  EXPECT_EQ(manager->table(), "No instance settings specified.");
}

// If `QV_PATH_INSTANCE` is unset at creation, it is read again on reload. Once a folder is found
// it is stored and never replaced.
TEST_F(SettingsTest, InstanceFolderIsStoredOnceAndKept) {
  env_.unset("QV_PATH_INSTANCE");
  auto manager = SettingsManager::create();
  // set only after creation: the first reload stores it
  env_.set("QV_PATH_INSTANCE", instance().string());
  write(settings_file(), "colour: red\n");
  touch_later(settings_file());
  // This lookup triggers the reload that stores the folder.
  EXPECT_EQ(manager->lookup("colour"), "red");
  EXPECT_EQ(manager->instance_dir(), instance().string());
  // a later change of the variable no longer moves the manager
  env_.set("QV_PATH_INSTANCE", (root_.path() / "other").string());
  write(root_.path() / "other" / "settings.yaml", "colour: green\n");
  // The `other` folder holds "green", but the manager still reads the stored folder.
  EXPECT_EQ(manager->lookup("colour"), "red");
}

// The seed moves byte for byte when no target exists, and the instance folder is created for it.
// An existing target wins, and the seed is then left in place and never read. With neither, the
// template answers.
TEST_F(SettingsTest, SeedMovesIntoTheInstanceOnce) {
  struct Case {
    const char* name;
    bool seed, target;
    std::string expected_value;
    bool seed_left;
  };
  const Case cases[] = {
      {"seed only: moved, folder created", true, false, "from-seed", false},
      {"both: seed left alone and not read", true, true, "from-target", true},
      {"no seed", false, false, "false", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are cleared so each case starts with exactly the files it writes.
    fs::remove_all(instance());
    fs::remove_all(home());
    if (c.seed) write(seed(), "log_with_ansi: from-seed\n");
    if (c.target) write(settings_file(), "log_with_ansi: from-target\n");
    auto manager = SettingsManager::create();
    EXPECT_EQ(manager->lookup("log_with_ansi"), c.expected_value);
    EXPECT_EQ(fs::exists(seed()), c.seed_left);
    if (c.seed && !c.target) {
      EXPECT_EQ(read(settings_file()), "log_with_ansi: from-seed\n");
    }
  }
}

// The link itself moves rather than the file it points at. `symlink_status` checks that the link
// is gone without following it.
TEST_F(SettingsTest, SeedThatIsALinkMovesAsALink) {
  const fs::path elsewhere = root_.path() / "elsewhere.yaml";
  write(elsewhere, "log_with_ansi: linked\n");
  fs::create_directories(seed().parent_path());
  fs::create_symlink(elsewhere, seed());
  auto manager = SettingsManager::create();
  EXPECT_FALSE(fs::exists(fs::symlink_status(seed())));
  ASSERT_TRUE(fs::is_symlink(settings_file()));
  EXPECT_EQ(fs::read_symlink(settings_file()), elsewhere);
  EXPECT_EQ(read(elsewhere), "log_with_ansi: linked\n");  // the file pointed at stays where it is
  EXPECT_EQ(manager->lookup("log_with_ansi"), "linked");
}

// This test runs only when `/dev/shm` lies on a different device from the temporary root, where a
// rename cannot work. The manager must then copy and remove, keep the file mode, leave no
// temporary files and log one Info event.
TEST_F(SettingsTest, SeedCrossesDevicesByCopy) {
  struct stat here {
  }, shm{};
  if (::stat(root_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another device";
  char pattern[] = "/dev/shm/qv-settings-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path other_device = pattern;
  const fs::path instance_dir = other_device / "inst";
  env_.set("QV_PATH_INSTANCE", instance_dir.string());
  write(seed(), "log_with_ansi: copied\n");
  // An uncommon mode lets the test tell that the copy kept the permissions rather than taking
  // defaults.
  fs::permissions(seed(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EventLog events;
  auto manager = SettingsManager::create();
  EXPECT_FALSE(fs::exists(seed()));
  EXPECT_EQ(read(instance_dir / "settings.yaml"), "log_with_ansi: copied\n");
  EXPECT_EQ(fs::status(instance_dir / "settings.yaml").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Exactly one entry, `settings.yaml`, must be in the folder, so no temporary file may remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(instance_dir), fs::directory_iterator()), 1);  // no leftovers
  auto seen = events.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(log::Level::Info,
                                    std::string("Detected a cross-device link! Falling back to copy + remove.")));
  EXPECT_EQ(manager->lookup("log_with_ansi"), "copied");
  // This folder lies outside `TempDir`, so the test removes it itself.
  fs::remove_all(other_device);
}

TEST_F(SettingsTest, SeedFailuresAreFatal) {
  // the instance folder cannot be created: a file stands where a parent folder should be
  write(root_.path() / "file", "x");
  write(home() / ".plomtrix" / "settings_inst.yaml", "a: b\n");
  const std::string blocked = (root_.path() / "file" / "inst").string();
  // `EXPECT_DEATH` runs the block in a child process, so the bare `setenv` there never reaches the
  // parent's environment.
  EXPECT_DEATH(
      {
        ::setenv("QV_PATH_INSTANCE", blocked.c_str(), 1);
        SettingsManager::create();
      },
      "Unable to prepare instance settings seed: Not a directory \\(os error 20\\)");
  // the seed can neither be renamed nor copied into the instance folder (even as root)
  write(home() / ".plomtrix" / "settings_self.yaml", "a: b\n");
  // The final component of `/proc/self` is "self", so the seed `settings_self.yaml` is the one
  // picked up, and that folder refuses both rename and copy.
  EXPECT_DEATH(
      {
        ::setenv("QV_PATH_INSTANCE", "/proc/self", 1);
        SettingsManager::create();
      },
      "Unable to relocate instance settings seed: ");
  // A failed relocation leaves the seed where it was.
  EXPECT_TRUE(fs::exists(home() / ".plomtrix" / "settings_self.yaml"));
}

// Four threads make 200 lookups each while the file is swapped. Every answer must be the old value
// or the new one, never something else.
TEST_F(SettingsTest, ConcurrentLookupsAgree) {
  write(settings_file(), "colour: red\n");
  auto manager = SettingsManager::create();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto value = manager->lookup("colour");
        if (value != "red" && value != "blue") ++wrong;
      }
    });
  }
  // replaced in one step, so no reader sees a half-written file
  const fs::path next = instance() / "next.yaml";
  write(next, "colour: blue\n");
  // The time is set before the rename, which keeps it, so the swapped-in file is already newer
  // than the load.
  touch_later(next);
  fs::rename(next, settings_file());
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // After the joins the reload has been seen, so "blue" must answer.
  EXPECT_EQ(manager->lookup("colour"), "blue");
}

// `lookup_setting` answers through the process-wide manager, and `MANAGER()` returns the same
// object on every call.
TEST_F(SettingsTest, ProcessWideManagerAnswersLookups) {
  env_.set("QV_LOG_WITH_ANSI", "true");
  EXPECT_EQ(lookup_setting("log_with_ansi"), "true");
  EXPECT_EQ(&MANAGER(), &MANAGER());
}
