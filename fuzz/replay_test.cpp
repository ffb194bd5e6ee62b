// Replays the committed inputs of every fuzz target through the normal build:
// the seeds, and each input that once made a target crash, leak, hang or run
// out of memory (fuzz/regressions/<target>/).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "target.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"seeds", "regressions"}) {
    const fs::path folder = fs::path(QV_FUZZ_DIR) / kind / target;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Replay : public testing::TestWithParam<std::string> {};

TEST_P(Replay, CommittedInputs) {
  const qv_fuzz::Entry entry = qv_fuzz::find_target(GetParam());
  ASSERT_NE(entry, nullptr) << "no target " << GetParam();
  const auto files = inputs_of(GetParam());
  EXPECT_FALSE(files.empty()) << "no seeds for " << GetParam();
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // named before the run, so that a crash shows which input it was
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::ValuesIn(qv_fuzz::target_names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
