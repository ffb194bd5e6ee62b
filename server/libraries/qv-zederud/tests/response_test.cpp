/*
 * Tests ResponseFile, which claims a response path before a run does its work and later publishes
 * a YAML document there. claim leaves a hidden ".<name>.claim" sibling that refuses other claims.
 * publish replaces that sibling with the final file and never overwrites a file that appeared in
 * the meantime. release after a failure removes whatever the run left behind, and each test works
 * in its own fresh directory.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv_common/uuid.h"
#include "qv_common/yaml/value.h"
#include "ruzezivadev2/response.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;
using qv_common::yaml::Value;
namespace fs = std::filesystem;

namespace {

class ResponseFileTest : public testing::Test {
 protected:
  // A uuid-named directory per test keeps one test's claim files from colliding with another's.
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("response-" + qv_common::uuid::new_v4_hex());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sorted so comparisons with the expected vectors do not depend on directory order.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string read(const std::string& name) const {
    std::ostringstream text;
    text << std::ifstream(dir_ / name).rdbuf();
    return text.str();
  }

  // A one-key mapping, published as the single line "error: a description of what went wrong".
  static Value document() {
    return Value::mapping({{Value::string("error"), Value::string("a description of what went wrong")}});
  }

  fs::path dir_;
};

}  // namespace

TEST_F(ResponseFileTest, NothingBeforeThePublishedWhole) {
  auto response = ResponseFile::claim(dir_ / "response.yaml");
  ASSERT_TRUE(response.ok()) << response.error().message();
  // a run killed now leaves its claim alone, unlocked; while it works, the
  // path is refused to every other run
  EXPECT_EQ(entries(), std::vector<std::string>{".response.yaml.claim"});
  auto second = ResponseFile::claim(dir_ / "response.yaml");
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message().find("another run is writing the response file"), std::string::npos)
      << second.error().message();
  ASSERT_TRUE(response->publish(document()).ok());
  EXPECT_EQ(entries(), std::vector<std::string>{"response.yaml"});  // no sibling left
  EXPECT_EQ(read("response.yaml"), "error: a description of what went wrong\n");
}

// A response file that appeared while the run worked is kept: the document is
// not written over it.
TEST_F(ResponseFileTest, NeverWrittenOverAFileThatAppearedMeanwhile) {
  auto response = ResponseFile::claim(dir_ / "response.yaml");
  ASSERT_TRUE(response.ok()) << response.error().message();
  std::ofstream(dir_ / "response.yaml") << "another run's";
  // The file written in the meantime makes publish fail with CouldNotWriteResponse, and the
  // release afterwards removes only the run's own claim.
  const Status published = response->publish(document());
  ASSERT_FALSE(published.ok());
  EXPECT_TRUE(published.error().as<TransporterError::CouldNotWriteResponse>() != nullptr)
      << published.error().message();
  response->release();  // as the run ends
  EXPECT_EQ(entries(), std::vector<std::string>{"response.yaml"});
  EXPECT_EQ(read("response.yaml"), "another run's");
}

TEST_F(ResponseFileTest, ClaimFailsBeforeAnyWork) {
  std::ofstream(dir_ / "taken.yaml") << "earlier";
  struct Case {
    fs::path path;
    IoKind kind;
  };
  // A path that already exists, or one whose parent directory is missing, fails at claim time with
  // the matching IoKind, and the existing file keeps its contents.
  const Case cases[] = {
      {dir_ / "taken.yaml", IoKind::AlreadyExists},
      {dir_ / "missing" / "response.yaml", IoKind::NotFound},
  };
  for (const auto& c : cases) {
    auto response = ResponseFile::claim(c.path);
    ASSERT_FALSE(response.ok()) << c.path;
    const auto* io = response.error().as<TransporterError::Io>();
    ASSERT_NE(io, nullptr) << response.error().message();
    EXPECT_EQ(io->error.kind, c.kind) << c.path;
  }
  EXPECT_EQ(read("taken.yaml"), "earlier");
}

TEST_F(ResponseFileTest, AFailedWriteLeavesNothingThatBlocksTheRerun) {
  auto response = ResponseFile::claim(dir_ / "response.yaml");
  ASSERT_TRUE(response.ok());
  // A full disk, as far as this process can tell: writes past 8 bytes fail.
  struct sigaction ignore {
  }, previous{};
  // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; with the signal
  // ignored, the write fails with an error instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit limit {
  }, saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit = saved;
  limit.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The limit and the handler are put back before any ASSERT, because a failed assertion returns
  // at once and would leave the 8-byte limit on the whole test process.
  const Status published = response->publish(document());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(published.ok());
  EXPECT_TRUE(published.error().as<TransporterError::CouldNotWriteResponse>() != nullptr)
      << published.error().message();
  response->release();  // as the run ends
  // Neither the claim nor a partial file remains, so a rerun can claim the same path at once.
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(ResponseFile::claim(dir_ / "response.yaml").ok());
}
