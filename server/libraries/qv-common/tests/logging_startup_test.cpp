/*
 * Tests logging start-up: reading the YAML configuration and its profiles, planning where logs go,
 * building filters and layers from a profile, and installing the process-wide system. The plan is
 * derived from a process's variables, arguments, working folder and manifest. FakeProcess supplies
 * these through the logging::Environment callbacks, so no real process state is read. Built runs
 * build_stack with a memory writer as the default output and keeps whatever it printed on standard
 * error. Tests that install the global default run inside EXPECT_EXIT or EXPECT_DEATH, so each
 * gets a child process of its own, because a second install is fatal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qv_common/fatal.h"
#include "qv_common/log/log.h"
#include "qv_common/logging/layers.h"
#include "qv_common/logging/startup.h"
#include "qv_common/logging/writer.h"
#include "qv_testing/env.h"
#include "qv_testing/log.h"

using namespace qv_common;
using logging::LogFormat;
namespace fs = std::filesystem;

namespace {

// Reads as binary so expected text is compared byte for byte.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first, so a test can place a file anywhere under its temporary folder
// in one call.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Unknown keys appear at the top, in a profile and in a sink, and parse_config must ignore each of
// them. production gives no output, format or sinks, so it shows the defaults; dev gives every
// key.
constexpr std::string_view kTwoProfiles = R"(
profile: dev
extra: ignored
profiles:
  production: {level: warn, directives: [], unknown: 1}
  dev:
    level: debug
    directives: ["qv_zederud=trace"]
    output: stdout
    format: compact
    sinks:
      - {file: sink.log, directives: [], output: file, format: cri, without_time: true, other: x}
      - {output: stdout}
)";

// What the start-up would read from a process.
struct FakeProcess {
  // The defaults mean no variables, no arguments, an unreadable working folder and no manifest.
  FakeProcess(std::map<std::string, std::string> vars = {}, std::vector<std::string> args = {},
              std::optional<fs::path> cwd = std::nullopt, std::optional<manifest::Inf> inf = std::nullopt)
      : vars(std::move(vars)), args(std::move(args)), cwd(std::move(cwd)), inf(std::move(inf)) {}

  std::map<std::string, std::string> vars;
  std::vector<std::string> args;
  std::optional<fs::path> cwd;  // none: the working folder cannot be read
  std::optional<manifest::Inf> inf;

  // Every callback captures this, so the Environment must not outlive its FakeProcess. Variable
  // lookup gives nothing for an absent name rather than an empty string.
  logging::Environment environment() const {
    return logging::Environment{[this](const char* name) -> std::optional<std::string> {
                                  auto it = vars.find(name);
                                  return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
                                },
                                [this] { return args; },
                                [this]() -> Result<fs::path, std::string> {
                                  // This text reappears inside the notice of the
                                  // unreadable-working-folder case below.
                                  if (!cwd) return std::string("No such file or directory (os error 2)");
                                  return *cwd;
                                },
                                [this] { return inf; }};
  }
};

}  // namespace

// The profile key, both profiles and every sink key are read, while unknown keys produce no error.
TEST(LogConfig, ReadsEveryKeyAndIgnoresUnknownOnes) {
  auto config = logging::parse_config(kTwoProfiles);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->profile, "dev");
  ASSERT_EQ(config->profiles.size(), 2u);
  const auto& production = config->profiles.at("production");
  EXPECT_EQ(production.level, "warn");
  EXPECT_TRUE(production.sinks.empty());
  // production names no output, so the profile output defaults to File, and its format stays
  // unset.
  EXPECT_EQ(production.output, logging::LogProfileOutput::File);
  EXPECT_EQ(production.format, std::nullopt);
  const auto& dev = config->profiles.at("dev");
  EXPECT_EQ(dev.directives, std::vector<std::string>{"qv_zederud=trace"});
  EXPECT_EQ(dev.output, logging::LogProfileOutput::Stdout);
  EXPECT_EQ(dev.format, LogFormat::Compact);
  ASSERT_EQ(dev.sinks.size(), 2u);
  EXPECT_EQ(dev.sinks[0].file, "sink.log");
  EXPECT_EQ(dev.sinks[0].format, LogFormat::Cri);
  EXPECT_EQ(dev.sinks[0].without_time, true);
  EXPECT_EQ(dev.sinks[1].output, logging::LogSinkOutput::Stdout);
  EXPECT_EQ(dev.sinks[1].file, std::nullopt);
  EXPECT_TRUE(dev.sinks[1].directives.empty());
}

// A level is kept as the text YAML yields: quotes are removed, case is kept, and a number becomes
// its digits. No range is checked at this stage.
TEST(LogConfig, LevelsAreWordsOrNumbersQuotedOrNot) {
  const std::pair<const char*, const char*> cases[] = {
      {"4", "4"},
      {"'4'", "4"},
      {"1", "1"},
      {"5", "5"},
      {"debug", "debug"},
      {"\"TRACE\"", "TRACE"},
      // read as their text, which the filters then find unparsable
      {"9", "9"},
      {"0", "0"},
  };
  for (const auto& [written, level] : cases) {
    auto config =
        logging::parse_config(std::string("profile: a\nprofiles: {a: {level: ") + written + ", directives: []}}");
    ASSERT_TRUE(config.ok()) << written << ": " << config.error();
    EXPECT_EQ(config->profiles.at("a").level, level) << written;
  }
}

// Each document must be refused, and the error must contain the listed fragment. find with an
// empty fragment returns 0, so the last two cases only require failure: several documents in one
// text, and broken syntax.
TEST(LogConfig, RefusesWrongDocuments) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid type: unit value, expected struct LogConfig"},
      {"profiles: {}", "missing field `profile`"},
      {"profile: a", "missing field `profiles`"},
      {"profile: a\nprofiles: {a: {directives: []}}", "missing field `level`"},
      {"profile: a\nprofiles: {a: {level: info}}", "missing field `directives`"},
      {"profile: a\nprofiles: {a: {level: 3.5, directives: []}}",
       "invalid type: floating point `3.5`, expected a string"},
      {"profile: a\nprofiles: {a: {level: true, directives: []}}", "invalid type: boolean `true`, expected a string"},
      {"profile: a\nprofiles: {a: {level: info, directives: [], format: Full}}", "unknown variant `Full`"},
      {"profile: a\nprofiles: {a: {level: info, directives: [], output: stderr}}", "unknown variant `stderr`"},
      {"profile: a\nprofiles: {a: {level: info, directives: [], sinks: null}}", "expected a sequence"},
      {"profile: a\nprofiles: {a: {level: info, directives: [], sinks: [{without_time: yes}]}}", "expected a boolean"},
      {"profile: a\nprofiles: [a]", "expected a map"},
      {"profile: a\nprofiles:\n  a: {level: info, directives: []}\n  a: {level: warn, directives: []}",
       "duplicate entry"},
      {"profile: a\nprofiles: {}\n---\nprofile: b\nprofiles: {}", ""},
      {"profile: [a", ""},
  };
  for (const auto& [text, message] : cases) {
    auto config = logging::parse_config(text);
    ASSERT_FALSE(config.ok()) << text;
    EXPECT_NE(config.error().find(message), std::string::npos) << text << " -> " << config.error();
  }
}

// load_from_path gives nothing in all three cases, but only a missing file does so without a
// notice. A folder fails on reading and an empty file fails on parsing.
TEST(LogConfig, LoadGivesNoticesExceptForAMissingFile) {
  TempDir dir;
  write_file(dir.path() / "empty.yaml", "");
  fs::create_directories(dir.path() / "folder.yaml");
  struct Case {
    fs::path path;
    std::string notice;
  };
  const Case cases[] = {
      {dir.path() / "missing.yaml", ""},
      {dir.path() / "folder.yaml", "[logging] Failed to read log configuration file '" +
                                       (dir.path() / "folder.yaml").string() +
                                       "': Is a directory (os error 21). Falling back to defaults.\n"},
      {dir.path() / "empty.yaml", "[logging] Failed to parse log configuration file '" +
                                      (dir.path() / "empty.yaml").string() +
                                      "': invalid type: unit value, expected struct LogConfig. Falling back to "
                                      "defaults.\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(logging::load_from_path(c.path), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.notice);
  }
  // Without a configuration any profile name is accepted. With one, the name must be a key of its
  // profiles map, which here is empty, so the profile key alone does not count.
  EXPECT_TRUE(logging::profile_exists("anything", std::nullopt));
  EXPECT_FALSE(logging::profile_exists("anything", logging::LogConfig{"anything", {}}));
}

TEST(StartPlan, ProfileChoiceFolderAndWriter) {
  TempDir dir;
  const fs::path both = dir.path() / "both.yaml";
  write_file(both, kTwoProfiles);
  const fs::path dev_only = dir.path() / "dev-only.yaml";
  write_file(dev_only,
             "profile: dev\nprofiles:\n  dev: {level: debug, directives: []}\n"
             "  other: {level: error, directives: []}\n");
  const fs::path missing_key = dir.path() / "missing-key.yaml";
  write_file(missing_key, "profile: nowhere\nprofiles:\n  dev: {level: debug, directives: []}\n");
  write_file(dir.path() / "empty-config" / "log.yaml", "");
  write_file(dir.path() / "good-config" / "log.yaml",
             "profile: x\nprofiles: {production: {level: error, "
             "directives: [], output: stdout}}\n");
  // A manifest whose configuration folder is the named subfolder and whose work folder is work
  // under the temporary folder.
  const auto inf = [&](std::string name, const char* config) {
    return manifest::Inf{std::move(name), dir.path() / config, dir.path() / "work", "q", "e"};
  };
  // Printed whenever file output is wanted but no log folder could be found.
  const std::string unresolved = "[logging] Log directory not resolved for file output; defaulting to stdout.\n";

  struct Case {
    const char* name;
    FakeProcess process;
    std::optional<std::string> level;  // identifies the profile in force
    std::optional<fs::path> folder;
    std::string notices;
    LogFormat format = LogFormat::Full;
  };
  // The log.yaml in the manifest's configuration folder is read first: if missing, QV_LOG_CONFIG
  // is used silently; if unparsable, a notice is printed and QV_LOG_CONFIG is used. Profiles are
  // chosen in this order: the worker variable with the upper-cased manifest name, then
  // QV_LOG_PROFILE, then production, then the profile key. An undefined profile gets a notice.
  // Folders are chosen in this order: the manifest's work folder, the first --work argument,
  // QV_URI_WORK, then PYTEST_CURRENT_TEST, each ending in /./log or target/qvudf/log.
  const Case cases[] = {
      {"nothing at all", {}, std::nullopt, std::nullopt, unresolved},
      {"missing log.yaml falls through to QV_LOG_CONFIG silently",
       {{{"QV_LOG_CONFIG", dev_only.string()}}, {}, dir.path(), inf("w", "no-config")},
       "debug",
       dir.path() / "work" / "." / "log",
       ""},
      {"empty log.yaml is noticed, then QV_LOG_CONFIG",
       {{{"QV_LOG_CONFIG", dev_only.string()}}, {}, dir.path(), inf("w", "empty-config")},
       "debug",
       dir.path() / "work" / "." / "log",
       "[logging] Failed to parse log configuration file '" + (dir.path() / "empty-config" / "log.yaml").string() +
           "': invalid type: unit value, expected struct LogConfig. Falling back to defaults.\n"},
      {"the manifest's log.yaml wins over QV_LOG_CONFIG",
       {{{"QV_LOG_CONFIG", dev_only.string()}}, {}, dir.path(), inf("w", "good-config")},
       "error",
       dir.path() / "work" / "." / "log",
       ""},
      {"production wins over the profile key", {{{"QV_LOG_CONFIG", both.string()}}}, "warn", std::nullopt, unresolved},
      {"the profile key without production",
       {{{"QV_LOG_CONFIG", dev_only.string()}}},
       "debug",
       std::nullopt,
       unresolved},
      {"profile key naming nothing: no profile, no notice",
       {{{"QV_LOG_CONFIG", missing_key.string()}}},
       std::nullopt,
       std::nullopt,
       unresolved},
      {"QV_LOG_PROFILE without configuration", {{{"QV_LOG_PROFILE", "dev"}}}, std::nullopt, std::nullopt, unresolved},
      {"QV_LOG_PROFILE names a profile",
       {{{"QV_LOG_CONFIG", both.string()}, {"QV_LOG_PROFILE", "dev"}}},
       "debug",
       std::nullopt,
       "",
       LogFormat::Compact},
      {"the worker variable wins over QV_LOG_PROFILE",
       {{{"QV_LOG_CONFIG", dev_only.string()}, {"QV_LOG_PROFILE_WORKER-A", "other"}, {"QV_LOG_PROFILE", "dev"}},
        {},
        dir.path(),
        inf("worker-a", "no-config")},
       "error",
       dir.path() / "work" / "." / "log",
       ""},
      {"undefined profiles are noticed in order",
       {{{"QV_LOG_CONFIG", both.string()}, {"QV_LOG_PROFILE_STRASSE", "x"}, {"QV_LOG_PROFILE", "y"}},
        {},
        dir.path(),
        inf("straße", "no-config")},
       "warn",
       dir.path() / "work" / "." / "log",
       "[logging] Worker-specific log profile 'x' is not defined.\n"
       "[logging] Ignoring QV_LOG_PROFILE 'y' because it is not defined.\n"},
      {"--work after the program's own arguments",
       {{}, {"copy", "--work", (dir.path() / "w1").string()}},
       std::nullopt,
       dir.path() / "w1" / "." / "log",
       ""},
      {"the first --work counts, even without a value",
       {{{"QV_URI_WORK", (dir.path() / "w2").string()}}, {"copy", "--work"}},
       std::nullopt,
       dir.path() / "w2" / "." / "log",
       ""},
      {"--work= is not the option",
       {{{"QV_URI_WORK", (dir.path() / "w2").string()}}, {"--work=" + (dir.path() / "w1").string()}},
       std::nullopt,
       dir.path() / "w2" / "." / "log",
       ""},
      {"--work with a value that is not UTF-8", {{}, {"--work", "/tmp/\xff"}}, std::nullopt, std::nullopt, unresolved},
      {"the manifest's work folder wins over --work",
       {{}, {"--work", (dir.path() / "w1").string()}, dir.path(), inf("w", "no-config")},
       std::nullopt,
       dir.path() / "work" / "." / "log",
       ""},
      {"a relative QV_URI_WORK is taken under the working folder",
       {{{"QV_URI_WORK", "rel"}}, {}, dir.path()},
       std::nullopt,
       dir.path() / "rel" / "." / "log",
       ""},
      {"PYTEST_CURRENT_TEST alone",
       {{{"PYTEST_CURRENT_TEST", "t.py::x (call)"}}, {}, dir.path()},
       std::nullopt,
       dir.path() / "target" / "qvudf" / "log",
       ""},
      {"working folder unreadable",
       {{{"QV_URI_WORK", "rel"}}},
       std::nullopt,
       std::nullopt,
       "[logging] Failed to resolve absolute log path for 'rel/.': An error occurred running file system "
       "operations: No such file or directory (os error 2).\n" +
           unresolved},
      {"stdout output needs no folder",
       {{{"QV_LOG_CONFIG", both.string()}, {"QV_LOG_PROFILE", "dev"}}},
       "debug",
       std::nullopt,
       "",
       LogFormat::Compact},
  };
  // Both streams are captured around planning and the probe write, so notices and printed text
  // belong to one case.
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    logging::StartPlan plan = logging::plan_start(c.process.environment());
    // A plan always carries a writer, even when neither a folder nor a profile was found.
    ASSERT_TRUE(plan.writer) << c.name;
    (void)plan.writer->write("probe\n");
    // Standard output is read straight after the probe, before the file check below.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.notices) << c.name;
    EXPECT_EQ(plan.profile ? std::optional<std::string>(plan.profile->level) : std::nullopt, c.level) << c.name;
    EXPECT_EQ(plan.log_folder, c.folder) << c.name;
    EXPECT_EQ(plan.default_format, c.format) << c.name;
    // The probe goes to standard output when the profile asks for stdout or no folder was
    // resolved. Otherwise it must land in qv.log under the planned folder.
    const bool to_stdout = (plan.profile && plan.profile->output == logging::LogProfileOutput::Stdout) || !c.folder;
    if (to_stdout) {
      EXPECT_EQ(printed, "probe\n") << c.name;
    } else {
      EXPECT_EQ(printed, "") << c.name;
      EXPECT_EQ(read_file(*c.folder / "qv.log"), "probe\n") << c.name;
      // Several cases plan the same work folder, so the file is removed to let the next case's
      // probe be the only line.
      fs::remove(*c.folder / "qv.log");
    }
  }
}

// Upper-casing follows full Unicode case mapping: ß becomes SS, lengthening the name. This is why
// a worker named straße reads the variable QV_LOG_PROFILE_STRASSE in the plan test.
TEST(StartPlan, UpperCasesNamesByUnicode) {
  EXPECT_EQ(logging::to_upper("worker-a_1"), "WORKER-A_1");
  EXPECT_EQ(logging::to_upper("straße"), "STRASSE");
  EXPECT_EQ(logging::to_upper("ärger-ω"), "ÄRGER-Ω");
}

namespace {

// Every other profile field keeps its default: no sinks, and output and format as the struct sets
// them.
logging::LogProfile profile(std::string level, std::vector<std::string> directives) {
  logging::LogProfile p;
  p.level = std::move(level);
  p.directives = std::move(directives);
  return p;
}

// The assembled layers with a memory writer as the default output.
struct Built {
  // Receives the default layer's output unless the constructor is handed another writer.
  std::shared_ptr<MemoryWriter> main = std::make_shared<MemoryWriter>();
  std::string notices;
  std::unique_ptr<ScopedStack> scope;

  // Standard error is captured only around build_stack, so notices holds just what building
  // printed. The ScopedStack keeps the built stack in force until this object is destroyed.
  Built(const std::optional<logging::LogProfile>& profile, const fs::path& folder,
        LogFormat format = LogFormat::Compact, bool styling = false, std::shared_ptr<log::Writer> writer = nullptr) {
    logging::InitOptions options;
    options.default_format = format;
    testing::internal::CaptureStderr();
    auto built =
        logging::build_stack(options, profile, logging::Output{folder, writer ? writer : main}, styling, fixed_clock());
    notices = testing::internal::GetCapturedStderr();
    scope = std::make_unique<ScopedStack>(built.stack);
  }
};

// One event at each level from trace to warn. Only the trace event uses the qv_zederud target, so
// a target directive can be told apart from a bare level.
void emit_levels() {
  QV_TRACE("qv_zederud::io", "trace of zederud");
  QV_DEBUG("qv_common", "debug of common");
  QV_INFO("qv_common", "info of common");
  QV_WARN("qv_common", "warn of common");
}

}  // namespace

// With no profile the level is info. A profile level may be upper case or a digit, and here 4
// shows debug. An unparsable level falls back to info with one notice, because only the global
// filter reports it. A malformed directive is reported once for each filter that reads it. The
// filter variable's bare level yields to the profile level while its target directives are kept. A
// bare level listed among the profile's directives replaces the profile level.
TEST(StartFilters, LevelsDirectivesAndTheFilterVariable) {
  TempDir dir;
  // The filter variable is unset first, so the environment the tests run in cannot change the
  // expected lines.
  ScopedEnv env;
  // The level notice accepts digits from 1 to 5 and no off, while the directive notice also
  // accepts off and 0, so off as a profile level is unparsable.
  env.unset(log::kFilterEnvVar);
  const std::string bad_level =
      "[logging] Unable to parse log level 'off': invalid level 'off': expected error, warn, info, debug, trace or "
      "a digit from 1 to 5. Falling back to INFO.\n";
  const std::string bad_directive =
      "[logging] Unable to parse log directive 'x=loud': invalid level 'loud': expected off, error, warn, info, "
      "debug, trace or a digit from 0 to 5. Ignoring directive.\n";
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<logging::LogProfile> profile;
    std::string notices;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no profile: info", std::nullopt, std::nullopt, "", {"[i] info of common\n", "[w] warn of common\n"}},
      {"profile level and directives",
       std::nullopt,
       profile("WARN", {"qv_zederud=trace"}),
       "",
       {"[t] trace of zederud\n", "[w] warn of common\n"}},
      {"digit level",
       std::nullopt,
       profile("4", {}),
       "",
       {"[d] debug of common\n", "[i] info of common\n", "[w] warn of common\n"}},
      {"unparsable level: info, noticed once for the global filter",
       std::nullopt,
       profile("off", {}),
       bad_level,
       {"[i] info of common\n", "[w] warn of common\n"}},
      {"malformed directive: noticed for each filter",
       std::nullopt,
       profile("info", {"x=loud"}),
       bad_directive + bad_directive,
       {"[i] info of common\n", "[w] warn of common\n"}},
      {"the variable's bare level gives way, its targets stay",
       "trace,qv_zederud=trace",
       profile("warn", {}),
       "",
       {"[t] trace of zederud\n", "[w] warn of common\n"}},
      {"a listed bare level replaces the profile level",
       std::nullopt,
       profile("warn", {"debug"}),
       "",
       {"[d] debug of common\n", "[i] info of common\n", "[w] warn of common\n"}},
  };
  for (const auto& c : cases) {
    ScopedEnv variable;
    // Set only for a case that gives a variable. The others run with it unset, as at the start of
    // the test.
    if (c.variable) variable.set(log::kFilterEnvVar, *c.variable);
    Built built(c.profile, dir.path());
    emit_levels();
    EXPECT_EQ(built.notices, c.notices) << c.name;
    EXPECT_EQ(built.main->lines(), c.lines) << c.name;
  }
}

// With a sink that lists directives, the global filter lets everything through
// and the sink's own filter decides, while the default layer keeps its level.
TEST(StartFilters, SinkDirectivesOpenTheGlobalFilter) {
  // The profile level is off, which would be unparsable, but this profile also has a sink that
  // lists directives.
  TempDir dir;
  logging::LogProfile with_sink = profile("off", {});
  logging::LogSinkConfig sink;
  sink.file = "sink.log";
  sink.directives = {"qv_zederud=trace"};
  sink.format = LogFormat::Compact;
  with_sink.sinks = {sink};
  {
    Built built(with_sink, dir.path());
    emit_levels();
    EXPECT_EQ(built.notices, "");  // the unparsable level is not read for the global filter
    EXPECT_EQ(built.main->lines(), (std::vector<std::string>{"[i] info of common\n", "[w] warn of common\n"}));
  }
  // Read after the block, once the stack that wrote the file has been destroyed. Only the sink's
  // own directive let the trace event through.
  EXPECT_EQ(read_file(dir.path() / "sink.log"), "[t] trace of zederud\n");
}

// Styling reaches the default layer whatever its writer is, but a file sink never.
TEST(StartFilters, StylingReachesTheDefaultLayerEvenInItsFile) {
  // The default layer is given a file writer while styling is on. The sink in the same folder uses
  // the Compact format.
  TempDir dir;
  logging::LogProfile with_sink = profile("info", {});
  logging::LogSinkConfig sink;
  sink.file = "sink.log";
  with_sink.sinks = {sink};
  {
    Built built(with_sink, dir.path(), LogFormat::Compact, true, logging::make_file_writer(dir.path() / "qv.log"));
    QV_INFO("t", log::Fields{{"n", 1}}, "styled");
  }
  // The default layer's file keeps the escape codes around the field name and the equals sign,
  // while the sink's file has plain text.
  EXPECT_EQ(read_file(dir.path() / "qv.log"), "[i] styled \x1b[3mn\x1b[0m\x1b[2m=\x1b[0m1\n");
  EXPECT_EQ(read_file(dir.path() / "sink.log"), "[i] styled n=1\n");
}

// With a spinner format the default layer writes to standard error and not to the writer it was
// given. The display is hidden when the first argument is false, when the second is null, or when
// the second is "dumb".
TEST(StartFilters, SpinnerFormatsWriteToStandardError) {
  TempDir dir;
  Built built(std::nullopt, dir.path(), LogFormat::CompactSpinner);
  testing::internal::CaptureStderr();
  QV_INFO("t", "shown on standard error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[i] shown on standard error\n");
  EXPECT_TRUE(built.main->lines().empty());

  EXPECT_TRUE(logging::ProgressDisplay::hidden_for(false, "xterm"));
  EXPECT_TRUE(logging::ProgressDisplay::hidden_for(true, nullptr));
  EXPECT_TRUE(logging::ProgressDisplay::hidden_for(true, "dumb"));
  EXPECT_FALSE(logging::ProgressDisplay::hidden_for(true, "xterm-256color"));
}

// Only the exact lower-case word enables styling. Other spellings, other words and an unset
// variable all disable it.
TEST(StartStyling, OnlyTheExactWordTrue) {
  ScopedEnv env;
  env.unset("QV_PATH_INSTANCE");
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"true", true}, {"True", false}, {"TRUE", false}, {"yes", false}, {std::nullopt, false}};
  for (const auto& [value, expected] : cases) {
    if (value)
      env.set("QV_LOG_WITH_ANSI", *value);
    else
      env.unset("QV_LOG_WITH_ANSI");
    EXPECT_EQ(logging::styling_setting(), expected) << value.value_or("(unset)");
  }
}

// The rest installs the process-wide system, once per process: each case runs
// in a child process of its own.
namespace {

// Uses _Exit so the child skips static destructors and atexit handlers, and the death test sees
// only this exit code. A failed check names itself on standard error first, where the test output
// shows it.
[[noreturn]] void exit_checked(bool ok, std::string_view what) {
  if (!ok) std::fprintf(stderr, "check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::_Exit(ok ? 0 : 1);
}

// Counts how many times log arguments were evaluated. Only the child process reads it, so each
// death test starts from zero.
int evaluated = 0;
int evaluate() { return ++evaluated; }

}  // namespace

// In the first child, init installs the system with the given file writer. Its default info level
// must stop the debug event before evaluate runs, leaving the counter at zero. without_time leaves
// the timestamp out of the line.
TEST(StartInstallDeathTest, InitInstallsOnceAndASecondTimeIsFatal) {
  TempDir dir;
  const fs::path log = dir.path() / "log" / "qv.log";
  ScopedEnv env;
  env.unset("QV_PATH_INSTANCE");
  env.unset(log::kFilterEnvVar);
  EXPECT_EXIT(
      {
        logging::InitOptions options;
        options.without_time = true;
        auto guard = logging::init(options, std::nullopt, {dir.path() / "log", logging::make_file_writer(log)});
        QV_INFO("qv_zederud::task", "first");
        QV_DEBUG("qv_zederud::task", "{}", evaluate());
        exit_checked(log::max_level() == log::LevelFilter::Info && evaluated == 0, "debug arguments evaluated");
      },
      testing::ExitedWithCode(0), "");
  // The child wrote the file and has exited, so the parent reads the finished line.
  EXPECT_EQ(read_file(log), " INFO qv_zederud::task: first\n");

  // A second init in the same process must end it with this message, while the first guard is
  // still alive.
  EXPECT_DEATH(
      {
        auto first = logging::init({}, std::nullopt, {std::nullopt, std::make_shared<MemoryWriter>()});
        auto second = logging::init({}, std::nullopt, {std::nullopt, std::make_shared<MemoryWriter>()});
      },
      "a process-wide default subscriber has already been installed");
}

// Each call site must remember whether its events are wanted until the filter is reloaded. Under
// info with noisy at warn, only the calm events evaluate their arguments: 3 evaluations and 3
// lines. After reloading to trace, both call sites emit: 6 more, for 9 evaluations and 9 lines.
// The maximum level must become Trace.
TEST(StartInstallDeathTest, CallsitesCacheTheirInterestUntilTheFilterChanges) {
  EXPECT_EXIT(
      {
        log::Filter filter;
        filter.add_directives_lossy("info,noisy=warn");
        auto reload = std::make_unique<log::ReloadLayer>(std::make_unique<log::Filter>(std::move(filter)));
        auto handle = reload->handle();
        auto writer = std::make_shared<MemoryWriter>();
        (void)log::set_global_default(std::make_shared<log::Stack>(
            layers(std::move(reload), logging::make_format_layer(LogFormat::Compact, writer, false, true, true))));
        const auto emit = [] {
          // Every event evaluates its argument only if its call site is enabled, so the counter
          // shows which call sites were skipped.
          for (int i = 0; i < 3; ++i) {
            QV_INFO("noisy", "noisy {}", evaluate());
            QV_INFO("calm", "calm {}", evaluate());
          }
        };
        emit();
        const bool before = evaluated == 3 && writer->lines().size() == 3;
        log::Filter everything;
        everything.add_directives_lossy("trace");
        handle.reload(std::make_unique<log::Filter>(std::move(everything)));
        emit();
        exit_checked(
            before && evaluated == 9 && writer->lines().size() == 9 && log::max_level() == log::LevelFilter::Trace,
            "interest not cached or not refreshed");
      },
      testing::ExitedWithCode(0), "");
}

namespace {

// No configuration and no folder for logs: start_with writes to standard output.
void without_a_log_folder(ScopedEnv& env) {
  // Unsets every variable that could name a manifest, a configuration, a work folder or a filter,
  // so start_with finds no log folder.
  for (const char* name :
       {"QV_PATH_INSTANCE", "QV_LOG_CONFIG", "QV_URI_WORK", "PYTEST_CURRENT_TEST", log::kFilterEnvVar})
    env.unset(name);
  env.set("QV_LOG_PROFILE", "nowhere");  // accepted without a configuration
}

}  // namespace

// Each call to start_with plans again, so the missing-folder notice appears twice. Only the first
// call installs, so the event is written as one line. Standard output goes to a file so the parent
// can read it after the child exits.
TEST(StartInstallDeathTest, StartWithTwiceRepeatsNoticesAndInstallsOnce) {
  TempDir dir;
  const fs::path printed = dir.path() / "stdout.txt";
  ScopedEnv env;
  without_a_log_folder(env);
  EXPECT_EXIT(
      {
        if (::chdir(dir.path().c_str()) != 0 || !std::freopen(printed.c_str(), "w", stdout)) std::_Exit(2);
        logging::start_with();
        logging::start_with();
        QV_INFO("t", "once");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^\\[logging\\] Log directory not resolved for file output; defaulting to stdout.\n"
      "\\[logging\\] Log directory not resolved for file output; defaulting to stdout.\n$");
  const std::string lines = read_file(printed);
  // The default format here starts the line with a timestamp ending in Z.
  EXPECT_TRUE(lines.ends_with("Z  INFO t: once\n")) << lines;
  // A second install would have written the event twice, giving two lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

// The logging guard of start_with is owned until exit and released there: a
// process that ends through exit() runs its release cleanly and, under
// LeakSanitizer, leaves nothing of the logging system behind.
TEST(StartInstallDeathTest, StartWithReleasesItsGuardAtExit) {
  TempDir dir;
  const fs::path printed = dir.path() / "stdout.txt";
  ScopedEnv env;
  without_a_log_folder(env);
  EXPECT_EXIT(
      {
        if (::chdir(dir.path().c_str()) != 0 || !std::freopen(printed.c_str(), "w", stdout)) std::_Exit(2);
        logging::start_with();
        QV_INFO("t", "before exit");
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^\\[logging\\] Log directory not resolved for file output; defaulting to stdout.\n$");
  // The line written before exit must be in the file, which shows the output was delivered when
  // the guard was released at exit.
  EXPECT_TRUE(read_file(printed).ends_with("Z  INFO t: before exit\n")) << read_file(printed);
}

// After install_fatal_hook, fatal::fatal logs one error event under the qv_common::logging target
// and then ends the process. The event carries the message, the location and a backtrace as
// fields, on one line in the file.
TEST(StartInstallDeathTest, FatalErrorsBecomeOneErrorEvent) {
  TempDir dir;
  const fs::path log = dir.path() / "qv.log";
  ScopedEnv env;
  env.unset("QV_PATH_INSTANCE");
  EXPECT_DEATH(
      {
        auto guard = logging::init({}, std::nullopt, {std::nullopt, logging::make_file_writer(log)});
        logging::install_fatal_hook();
        fatal::fatal("Failed to get current directory: gone");
      },
      "^$");  // nothing on standard error: the replaced hook is not called
  const std::string text = read_file(log);
  // The location field must point into this test file, which the next check confirms.
  EXPECT_NE(text.find("ERROR qv_common::logging: A fatal error occurred message=\"Failed to get current directory: "
                      "gone\" location=\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("logging_startup_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(" backtrace=\""), std::string::npos) << text;
  // Message, location and backtrace must all sit on one line, so the file holds exactly one
  // newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}
