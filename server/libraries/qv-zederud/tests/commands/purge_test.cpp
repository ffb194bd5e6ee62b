// The purge of local files while a producer renames new versions into place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/uuid.h"
#include "ruzezivadev2/commands/delete.h"
#include "ruzezivadev2/io/client.h"
#include "ruzezivadev2/io/local.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/request/url.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;
namespace fs = std::filesystem;

namespace {

class LocalPurge : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::absolute(fs::path(testing::TempDir()) / ("qv-purge-" + qv_common::uuid::new_v4_hex()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    io::delete_check_hook = nullptr;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string name_of(int i) { return fmt::format("f{:05}.csv", i); }
  request::Location location(const std::string& name) const {
    return request::Location{"file://" + request::url::percent_encode((dir_ / name).string(), true), {}};
  }
  // Writes a version as a producer does: into a file of its own, renamed into place.
  void produce(const std::string& name, const std::string& text) const {
    const fs::path work = dir_ / ("work-" + qv_common::uuid::new_v4_hex());
    std::ofstream(work) << text;
    ASSERT_EQ(std::rename(work.c_str(), (dir_ / name).c_str()), 0);
  }
  // Leaves `name` hidden as a purge killed before its end does.
  std::string hide(const std::string& name) const {
    const std::string hidden = io::purge_temp_name(name, qv_common::uuid::new_v4_hex());
    EXPECT_EQ(std::rename((dir_ / name).c_str(), (dir_ / hidden).c_str()), 0) << name;
    return hidden;
  }
  void restore_dead_purges() const { io::resolve(location("x"))->restore_dead_purges(dir_.string().substr(1)); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string read(const std::string& name) const {
    std::ostringstream text;
    text << std::ifstream(dir_ / name).rdbuf();
    return text.str();
  }
  // The version as the run that copied it listed it.
  io::ObjectVersion listed(const std::string& name) const {
    auto head = io::resolve(location(name))->head();
    EXPECT_TRUE(head.ok()) << head.error().message();
    return io::ObjectVersion{head->size, head->last_modified, ""};
  }

  fs::path dir_;
};

}  // namespace

// Thousands of copied files are purged while every third gets a new version
// renamed into place between the purge's check of the file and its delete:
// each new version stays, and only the copied versions go.
TEST_F(LocalPurge, ANewVersionRenamedInDuringThePurgeIsNeverDeleted) {
  constexpr int kFiles = 3000;
  std::vector<request::Location> files;
  std::vector<std::optional<io::ObjectVersion>> versions;
  for (int i = 0; i < kFiles; ++i) {
    produce(name_of(i), "copied version\n");
    files.push_back(location(name_of(i)));
    versions.push_back(listed(name_of(i)));
  }
  std::map<std::string, std::string> produced;  // path -> the new version's text
  int calls = 0;
  io::delete_check_hook = [&](const std::string& path) {
    if (calls++ % 3 != 0) return;
    const std::string name = fs::path(path).filename().string();
    produce(name, "new version of " + name + "\n");
    produced[name] = "new version of " + name + "\n";
  };
  const commands::Deletions purged = commands::delete_versions(files, versions);
  ASSERT_EQ(calls, kFiles);
  EXPECT_EQ(purged.response.deleted.size(), static_cast<std::size_t>(kFiles));  // every copied version went
  EXPECT_TRUE(purged.response.failed.empty()) << purged.response.failed.front().error;
  std::size_t lost = 0;
  for (const auto& [name, text] : produced)
    if (!fs::exists(dir_ / name) || read(name) != text) ++lost;
  EXPECT_EQ(lost, 0u) << "of " << produced.size() << " new versions";
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) left += entry.path().filename().string().starts_with("f");
  EXPECT_EQ(left, produced.size());  // nothing else stays, no hidden file either
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), static_cast<long>(left));
}

// A file that is another version than the one copied is put back; when a newer
// one took its name meanwhile, it stays beside it under a visible name.
TEST_F(LocalPurge, AnotherVersionIsPutBackOrKeptBeside) {
  produce("put-back.csv", "copied\n");
  produce("beside.csv.gz", "copied\n");
  const io::ObjectVersion put_back = listed("put-back.csv");
  const io::ObjectVersion beside = listed("beside.csv.gz");
  produce("put-back.csv", "version 2, not copied\n");
  produce("beside.csv.gz", "version 2, not copied\n");
  io::delete_check_hook = [&](const std::string& path) {
    if (path.ends_with("beside.csv.gz")) produce("beside.csv.gz", "version 3\n");
  };
  const commands::Deletions purged =
      commands::delete_versions({location("put-back.csv"), location("beside.csv.gz")}, {put_back, beside});
  EXPECT_TRUE(purged.response.deleted.empty());
  ASSERT_EQ(purged.response.failed.size(), 2u);
  for (const auto& outcome : purged.outcomes)
    EXPECT_EQ(outcome.error().as<TransporterError::ObjectStore>()->error.kind, StoreErrorKind::Precondition);
  EXPECT_NE(purged.response.failed[0].error.find("kept, it is not the version copied"), std::string::npos)
      << purged.response.failed[0].error;
  EXPECT_EQ(read("put-back.csv"), "version 2, not copied\n");
  EXPECT_EQ(read("beside.csv.gz"), "version 3\n");

  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.path().filename().string().starts_with("beside.kept-")) kept.push_back(entry.path().filename());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].ends_with(".csv.gz")) << kept[0];
  EXPECT_EQ(read(kept[0]), "version 2, not copied\n");
  EXPECT_NE(purged.response.failed[1].error.find("a new file took its name meanwhile; it is kept as " +
                                                 (dir_ / kept[0]).string()),
            std::string::npos)
      << purged.response.failed[1].error;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

// What a purge killed before its end left hidden goes back under its name, or
// beside it under a visible name when the name is taken or was shortened in
// the hidden name; a hidden file that a live purge holds locked stays, and so
// does every other name.
TEST_F(LocalPurge, HiddenFilesOfKilledPurgesAreRestored) {
  const std::string long_name = std::string(230, 'l') + ".csv";
  for (const std::string name : {"free.csv", "taken.csv.gz", "live.csv"}) produce(name, name + " hidden\n");
  produce(long_name, "long hidden\n");
  hide("free.csv");
  hide("taken.csv.gz");
  const std::string live = hide("live.csv");
  const std::string cut = hide(long_name);
  produce("taken.csv.gz", "taken.csv.gz new\n");
  const std::string upload = io::upload_temp_name("up.csv", qv_common::uuid::new_v4_hex());
  for (const auto& name : {upload, std::string("notes.purge"), std::string(".notes.purge")}) produce(name, "x");
  const qv_common::files::UniqueFd held(::open((dir_ / live).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  restore_dead_purges();

  EXPECT_EQ(read("free.csv"), "free.csv hidden\n");
  EXPECT_EQ(read("taken.csv.gz"), "taken.csv.gz new\n");
  EXPECT_EQ(read(live), "live.csv hidden\n");
  std::map<std::string, std::string> kept;  // the visible names beside, by their start
  for (const auto& name : names())
    if (name.find(".kept-") != std::string::npos) kept[name.substr(0, name.find(".kept-"))] = name;
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_EQ(kept.count("taken"), 1u);
  EXPECT_TRUE(kept["taken"].ends_with(".csv.gz")) << kept["taken"];
  EXPECT_EQ(read(kept["taken"]), "taken.csv.gz hidden\n");
  const std::string cut_stem = cut.substr(1, cut.size() - io::purge_temp_name("", std::string(32, '0')).size());
  ASSERT_EQ(kept.count(cut_stem), 1u) << cut_stem;
  EXPECT_EQ(read(kept[cut_stem]), "long hidden\n");
  std::vector<std::string> expected = {".notes.purge", "free.csv",    kept["taken"],  kept[cut_stem],
                                       live,           "notes.purge", "taken.csv.gz", upload};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

// A run that looks for dead purges while a purge holds a file hidden leaves
// that file to it: the purge deletes the version it checked.
TEST_F(LocalPurge, AHiddenFileThatALivePurgeHoldsStays) {
  produce("a.csv", "copied\n");
  const io::ObjectVersion copied = listed("a.csv");
  std::vector<std::string> seen;
  io::delete_check_hook = [&](const std::string&) {
    restore_dead_purges();
    seen = names();
  };
  const commands::Deletions purged = commands::delete_versions({location("a.csv")}, {copied});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].ends_with(".purge")) << seen[0];
  EXPECT_EQ(purged.response.deleted.size(), 1u);
  EXPECT_TRUE(purged.response.failed.empty()) << purged.response.failed.front().error;
  EXPECT_TRUE(names().empty());
}
