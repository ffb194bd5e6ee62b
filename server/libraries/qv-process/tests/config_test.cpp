/*
 * Tests for loading the launcher configuration: the plain ${env:} pass, user-part and discovered
 * file names, merging, precedence of every source, environment keys, placeholder syntax depending
 * on CONTAINER_ROOT, and death tests for each fatal failure stage. The fixture gives each test a
 * temporary configuration, home and invocation folder. It points HOME at the temporary home,
 * clears the variables the tests rely on, and starts in the invocation folder so tests can check
 * that loading returns there.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "launcher/config.h"
#include "qv_common/yaml/parse.h"
#include "qv_testing/env.h"

using namespace qv_process::launcher;
using qv_common::yaml::Value;

namespace {

// The tests set environment keys for this program through variables named QV_TEST_PROGRAM_<key>.
constexpr std::string_view kProgram = "qv-test-program";

// Binary and truncating, so bytes such as "\xe9" reach the file exactly as given.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A parse failure is recorded and an empty Value returned, so the comparison that follows fails
// instead of reading a failed result.
Value yaml(std::string_view text) {
  auto v = qv_common::yaml::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

// A descriptor reading `text` to its end, as standard input would.
class Input {
 public:
  // A pipe holds only a bounded amount of data. Inputs as large as kMaxConfigBytes + 1 would block
  // a write made before load_config starts reading. A detached thread therefore writes, handling
  // partial writes, and closes its end so the reader sees end-of-file.
  explicit Input(std::string_view text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread([fd = fds[1], data = std::string(text)] {
      for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }).detach();
    fd_ = fds[0];
  }
  // Only the read end is owned here; the writer thread closes the write end.
  ~Input() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A configuration folder, a home folder and an invocation folder, with the
// program's variables cleared.
class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home().string());
    env_.unset("CONTAINER_ROOT");
    for (const char* name : {"QV_TEST_PROGRAM_LEVEL", "QV_TEST_PROGRAM_ONLY_ENV", "QV_TEST_UNSET"}) env_.unset(name);
    fs::create_directories(conf());
    fs::create_directories(invocation());
    // The starting folder is saved so TearDown can return there, even when a test fails while
    // inside the temporary folders.
    before_ = fs::current_path();
    fs::current_path(invocation());
  }
  void TearDown() override { fs::current_path(before_); }

  fs::path conf() const { return root_.path() / "conf"; }
  fs::path home() const { return root_.path() / "home"; }
  fs::path invocation() const { return root_.path() / "here"; }
  // Built from the same login-name and user-part functions under test, so it names the right file
  // for whichever user runs the tests.
  fs::path user_file() const { return conf() / ("config_" + config_user_part(login_name()) + ".yaml"); }

  Value load(const std::vector<fs::path>& files = {}, std::optional<std::string> input = std::nullopt) {
    if (!input) return load_config(kProgram, conf(), files, false);
    Input in(*input);
    // Standard input is replaced by the pipe's descriptor; without input, stdin_config is false
    // and no descriptor is read.
    return load_config(kProgram, conf(), files, true, in.fd());
  }

  // root_ is declared before env_, so the environment is restored before the temporary folders are
  // removed.
  TempDir root_;
  ScopedEnv env_;
  fs::path before_;
};

}  // namespace

// Only a complete "${env:NAME}" with a non-empty name and a set, valid-text value is replaced.
// Unterminated, doubled-brace and "ENV" forms stay as written, and a set but empty value becomes
// empty.
TEST(ConfigText, PlainEnvironmentReferences) {
  ScopedEnv env;
  env.set("QV_TEST_A", "alpha");
  env.set("QV_TEST_EMPTY", "");
  // "\xff" alone is not valid UTF-8, so this variable is not readable as text and its reference is
  // left as written.
  env.set("QV_TEST_BAD", "\xff");
  env.unset("QV_TEST_UNSET");
  const std::pair<const char*, const char*> cases[] = {
      {"a: ${env:QV_TEST_A}", "a: alpha"},
      {"${env:QV_TEST_A}${env:QV_TEST_A}", "alphaalpha"},
      {"a: ${env:QV_TEST_UNSET}", "a: ${env:QV_TEST_UNSET}"},
      {"a: ${env:QV_TEST_BAD}", "a: ${env:QV_TEST_BAD}"},
      {"a: '${env:QV_TEST_EMPTY}'", "a: ''"},
      {"a: ${env:QV_TEST_A", "a: ${env:QV_TEST_A"},
      {"a: ${env:QV_TEST_A}, b: ${env:QV_TEST_A", "a: alpha, b: ${env:QV_TEST_A"},
      {"a: ${{env:QV_TEST_A}}", "a: ${{env:QV_TEST_A}}"},
      {"a: ${ENV:QV_TEST_A}", "a: ${ENV:QV_TEST_A}"},
      {"a: ${env:}", "a: ${env:}"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(substitute_env_references(in), out) << in;
}

TEST(ConfigFiles, UserPartAndDiscoveredNames) {
  const std::pair<std::optional<std::string>, const char*> users[] = {
      {"ann", "ann"}, {"ann lee", "ann-lee"}, {"", "unknown"}, {std::nullopt, "unknown"}};
  for (const auto& [login, part] : users) EXPECT_EQ(config_user_part(login), part);
  struct Case {
    const char* user;
    const char* file;
  };
  const Case cases[] = {
      {"ann", "/c/config_ann.yaml"},
      {"ann-lee", "/c/config_ann-lee.yaml"},
      {"ann.lee", "/c/config_ann.yaml"},  // the extension replaces what follows the last dot
      {"a.b.c", "/c/config_a.b.yaml"},
  };
  for (const auto& c : cases) {
    // The program name appears only in the home-folder file.
    const auto files = discovered_files("/c", "/h", "qv-ruzezivadev2", c.user);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], fs::path("/c/config.yaml"));
    EXPECT_EQ(files[1], fs::path(c.file)) << c.user;
    EXPECT_EQ(files[2], fs::path("/h/.plomtrix/qv-ruzezivadev2.yaml"));
  }
}

// Lists are replaced, not joined, a null in the layer replaces a value, and a scalar and a mapping
// replace each other in either direction.
TEST(ConfigMerge, MappingsMergeEverythingElseIsReplaced) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"a: 1\nb: 2\n", "b: 3\nc: 4\n", "a: 1\nb: 3\nc: 4\n"},
      {"a: {x: 1, y: 2}\n", "a: {y: 3, z: 4}\n", "a: {x: 1, y: 3, z: 4}\n"},
      {"a: [1, 2]\n", "a: [3]\n", "a: [3]\n"},
      {"a: {x: 1}\n", "a: 5\n", "a: 5\n"},
      {"a: 5\n", "a: {x: 1}\n", "a: {x: 1}\n"},
      {"a: 1\n", "a: null\n", "a: null\n"},
  };
  for (const auto& [base, layer, merged] : cases) {
    Value v = yaml(base);
    merge(v, yaml(layer));
    EXPECT_EQ(v, yaml(merged)) << base << " + " << layer;
  }
}

TEST_F(ConfigTest, EachSourceOverridesTheOnesBelow) {
  enum Source { ConfigYaml, UserYaml, HomeYaml, FirstFile, SecondFile, Environment, Stdin, kSources };
  // (the highest source that sets "level") -> the value it gives
  for (int highest = -1; highest < kSources; ++highest) {
    SCOPED_TRACE(highest);
    // Folders are rebuilt and a fresh ScopedEnv is used in each pass, so nothing from a higher
    // source in an earlier pass survives.
    fs::remove_all(conf());
    fs::remove_all(home());
    fs::create_directories(conf());
    ScopedEnv env;
    std::vector<fs::path> files;
    std::optional<std::string> input;
    // Example: level(2) is "level: from-2\nsource2: yes\n", so each source also leaves a key of
    // its own.
    auto level = [](int source) { return fmt::format("level: from-{}\nsource{}: yes\n", source, source); };
    for (int s = 0; s <= highest; ++s) {
      switch (s) {
        case ConfigYaml: write(conf() / "config.yaml", level(s)); break;
        case UserYaml: write(user_file(), level(s)); break;
        case HomeYaml: write(home() / ".plomtrix" / "qv-test-program.yaml", level(s)); break;
        case FirstFile:
        case SecondFile:
          files.push_back(conf() / fmt::format("explicit-{}.yaml", s));
          write(files.back(), level(s));
          break;
        // One variable gives one key, so the environment source sets only "level" and has no
        // "source5" key; the survival check below skips it for that reason.
        case Environment: env.set("QV_TEST_PROGRAM_LEVEL", fmt::format("from-{}", s)); break;
        case Stdin: input = level(s); break;
      }
    }
    const Value config = load(files, input);
    ASSERT_TRUE(config.is_mapping());
    const Value* got = config.find("level");
    if (highest < 0) {
      // With no source at all, the result is an empty mapping.
      EXPECT_EQ(config, Value::mapping());  // nothing found: the defaults
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->as_string(), fmt::format("from-{}", highest));
    // keys of lower sources survive
    for (int s = 0; s <= highest; ++s) {
      if (s != Environment) {
        EXPECT_NE(config.find(fmt::format("source{}", s)), nullptr) << s;
      }
    }
  }
}

// The prefix matches in any letter case and the key is lower-cased. "QV_TEST_PROGRAMX" is ignored
// because no '_' follows the prefix. The size of 3 shows that no other key slipped in.
TEST_F(ConfigTest, EnvironmentKeysAndRelativeFiles) {
  env_.set("QV_TEST_PROGRAM_ONLY_ENV", "v");
  env_.set("qv_test_program_Mixed_Case", "m");
  env_.set("QV_TEST_PROGRAMX", "not ours");
  write(conf() / "rel.yaml", "relative: found\n");
  const Value config = load({"rel.yaml"});
  EXPECT_EQ(config.find("only_env")->as_string(), "v");
  EXPECT_EQ(config.find("mixed_case")->as_string(), "m");
  EXPECT_EQ(config.find("relative")->as_string(), "found");  // read in the configuration folder
  EXPECT_EQ(config.as_mapping().size(), 3u);
  EXPECT_EQ(fs::current_path(), invocation());  // and back where it started
}

TEST_F(ConfigTest, PlaceholderSyntaxDependsOnContainerRoot) {
  env_.set("QV_TEST_A", "alpha");
  // The quoted placeholder for the port is meant to come out as an unquoted 8080 once resolved.
  write(conf() / "p.yaml", "plain: ${env:QV_TEST_A}\nfull: ${{env:QV_TEST_A}}\nport: '${{env:QV_TEST_PORT}}'\n");
  env_.set("QV_TEST_PORT", "8080");
  Value config = load({"p.yaml"});
  EXPECT_EQ(config, yaml("plain: alpha\nfull: ${{env:QV_TEST_A}}\nport: '${{env:QV_TEST_PORT}}'\n"));
  // Setting CONTAINER_ROOT, even to an empty value, switches to the full resolver: "${{env:}}" is
  // resolved and "${env:}" is left as written.
  env_.set("CONTAINER_ROOT", "");
  config = load({"p.yaml"});
  EXPECT_EQ(config, yaml("plain: ${env:QV_TEST_A}\nfull: alpha\nport: 8080\n"));
  // discovered files and standard input are never substituted
  write(conf() / "config.yaml", "discovered: ${{env:QV_TEST_A}}\n");
  // CONTAINER_ROOT is still set here, yet neither the discovered config.yaml nor standard input is
  // substituted.
  config = load({}, "stdin: ${env:QV_TEST_A}\n");
  EXPECT_EQ(config, yaml("discovered: ${{env:QV_TEST_A}}\nstdin: ${env:QV_TEST_A}\n"));
}

// Each failure stage has its own message. Problems reaching a --config-file fail at reading, bad
// YAML or a non-mapping at building, resolver errors at resolution, and bad standard input at
// ingestion.
TEST_F(ConfigTest, FailuresEndTheProcessWithTheirMessage) {
  write(conf() / "good.yaml", "a: 1\n");
  write(conf() / "bad.yaml", "a: [1\n");
  write(conf() / "list.yaml", "- a\n- b\n");
  write(conf() / "latin1.yaml", "a: caf\xe9\n");
  write(conf() / "resolver.yaml", "a: ${{env:QV_TEST_UNSET}}\n");
  {
    std::ofstream big(conf() / "big.yaml");
    // The quotes and key around kMaxConfigBytes bytes of 'x' push the file past the bound.
    big << "a: '" << std::string(kMaxConfigBytes, 'x') << "'\n";
  }
  fs::create_directories(conf() / "folder.yaml");
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    std::optional<std::string> input;
    bool container_root;
    const char* message;
  };
  const Case cases[] = {
      {"missing file", {"missing.yaml"}, {}, false, "Exiting due to configuration read failure."},
      {"file is a folder", {"folder.yaml"}, {}, false, "Exiting due to configuration read failure."},
      {"file too large", {"big.yaml"}, {}, false, "Exiting due to configuration read failure."},
      {"file not UTF-8", {"latin1.yaml"}, {}, false, "Exiting due to configuration read failure."},
      {"malformed file", {"good.yaml", "bad.yaml"}, {}, false, "Exiting due to configuration builder failure."},
      {"not a mapping", {"list.yaml"}, {}, false, "Exiting due to configuration builder failure."},
      {"malformed file, resolved",
       {"bad.yaml"},
       {},
       true,
       "Exiting due to configuration placeholder resolution failure."},
      {"unresolvable placeholder",
       {"resolver.yaml"},
       {},
       true,
       "Exiting due to configuration placeholder resolution failure."},
      {"input not UTF-8", {}, std::string("a: \xff\n"), false, "Exiting due to configuration ingestion failure."},
      {"input too large",
       {},
       std::string(kMaxConfigBytes + 1, '#'),
       false,
       "Exiting due to configuration ingestion failure."},
      {"malformed input", {}, std::string("a: {\n"), false, "Exiting due to configuration builder failure."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each death-test statement runs in a child process, so the setenv of CONTAINER_ROOT does not
    // leak into the following cases.
    EXPECT_DEATH(
        {
          if (c.container_root) ::setenv("CONTAINER_ROOT", "/", 1);
          load(c.files, c.input);
        },
        c.message);
  }
}

TEST_F(ConfigTest, BadDiscoveredFilesAndNamesAreFatal) {
  // A program name containing '_' is turned down before any file is looked at.
  EXPECT_DEATH(load_config("qv_under_score", conf(), {}, false),
               "Invalid config name, must be an alphanumeric word, it may have '-' dashes: qv_under_score");
  write(conf() / "config.yaml", "a: [1\n");
  // A discovered file is optional only when it is missing; one that exists but is malformed is
  // fatal.
  EXPECT_DEATH(load(), "Exiting due to configuration builder failure.");
  fs::remove(conf() / "config.yaml");
  // A folder named config.yaml exists, so it is not skipped as missing and fails when building.
  fs::create_directories(conf() / "config.yaml");
  EXPECT_DEATH(load(), "Exiting due to configuration builder failure.");
  fs::remove(conf() / "config.yaml");
  EXPECT_DEATH(
      {
        ::setenv("QV_TEST_PROGRAM_LEVEL", "\xff", 1);
        load();
      },
      "Exiting due to configuration builder failure.");
}
