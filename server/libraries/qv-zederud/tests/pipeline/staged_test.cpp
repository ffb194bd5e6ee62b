/*
 * Tests the temporary files used by staged conversion, and the staged conversion itself, each with
 * TMPDIR pointed at a new folder. TempFile::make names a file `<prefix>-<uuid>` inside a 0700
 * `transporter-staging` folder under TMPDIR without creating it; WorkingFileWriter creates that
 * file with mode 0600 and refuses a symbolic link in its place, and the TempFile removes the file
 * when dropped. staging_dir checks the folder: it tightens the mode and refuses a link or a folder
 * owned by someone else. StagedConvert::run downloads a non-local source into a staging file,
 * converts it and uploads with retries, leaving the staging folder empty on success and on
 * failure.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "convert/convert_support.h"
#include "qv_common/uuid.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/pipeline/staged.h"
#include "ruzezivadev2/request/url.h"
#include "transporter/file_streams.h"
#include "transporter/staging.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;
namespace fs = std::filesystem;

namespace {

// A fresh TMPDIR for one test, restored afterwards.
class TmpDir : public testing::Test {
 protected:
  // The old TMPDIR is saved, if set, so TearDown can restore or unset it; the folder name holds a
  // space and a fresh uuid, so paths need encoding and no two tests share a folder.
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    root_ = fs::path(testing::TempDir()) / ("staged-test " + qv_common::uuid::new_v4_hex());
    fs::create_directories(root_);
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // The error_code overload of remove_all does not throw, so a failed cleanup cannot fail the
    // test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  std::optional<std::string> saved_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // lstat reports on a link itself rather than its target; masking with 07777 keeps the
  // permission, setuid, setgid and sticky bits and drops the file-type bits.
  return st.st_mode & 07777;
}

}  // namespace

TEST_F(TmpDir, NamesTheFileInAPrivateStagingFolder) {
  const std::string uuid = qv_common::uuid::new_v4_hex();
  // The same uuid with two prefixes gives two distinct names in the same folder.
  auto staged = pipeline::staged::TempFile::make("staged", uuid);
  ASSERT_TRUE(staged.ok()) << staged.error().message();
  auto output = pipeline::staged::TempFile::make("output", uuid);
  ASSERT_TRUE(output.ok());
  const fs::path dir = root_ / "transporter-staging";
  EXPECT_EQ(staged->path(), dir / ("staged-" + uuid));
  EXPECT_EQ(output->path(), dir / ("output-" + uuid));
  // make has created the staging folder, which did not exist before, with owner-only access.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_FALSE(fs::exists(staged->path()));  // named, not created
}

TEST_F(TmpDir, FileIsCreatedPrivatelyAndRemovedWhenDropped) {
  fs::path path;
  {
    auto file = pipeline::staged::TempFile::make("staged", qv_common::uuid::new_v4_hex());
    ASSERT_TRUE(file.ok());
    path = file->path();
    // Staging and conversion outputs are written as working files.
    auto writer = transporter::WorkingFileWriter::create(path.string());
    ASSERT_TRUE(writer.ok()) << writer.error().message();
    ASSERT_TRUE((*writer)->write("abc", 3).ok());
    ASSERT_TRUE((*writer)->shutdown().ok());
    // The working file is readable and writable by its owner only.
    EXPECT_EQ(mode_of(path), 0600u);

    // After the move the new object names the same path, and the file stays until the block ends.
    pipeline::staged::TempFile moved = std::move(*file);
    EXPECT_EQ(moved.path(), path);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  // Dropping a file that was never created is silent.
  { auto unused = pipeline::staged::TempFile::make("output", qv_common::uuid::new_v4_hex()); }
  // The one created file was removed and the never-created one left nothing behind, so the folder
  // is empty.
  EXPECT_TRUE(fs::is_empty(root_ / "transporter-staging"));
}

TEST_F(TmpDir, AStagingFileIsNeverWrittenThroughASymbolicLink) {
  auto file = pipeline::staged::TempFile::make("staged", qv_common::uuid::new_v4_hex());
  ASSERT_TRUE(file.ok());
  const fs::path victim = root_ / "victim";
  // The link at the staging path points at a file that does not exist; create must fail instead of
  // following the link and creating that file.
  fs::create_symlink(victim, file->path());
  EXPECT_FALSE(transporter::WorkingFileWriter::create(file->path().string()).ok());
  EXPECT_FALSE(fs::exists(victim));
}

TEST_F(TmpDir, LocationIsAFileUrlThatResolvesToTheFile) {
  auto file = pipeline::staged::TempFile::make("output", "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(file.ok());
  const request::Location location = file->location();
  // A staging location carries no store configs.
  EXPECT_TRUE(location.configs.empty());
  EXPECT_TRUE(location.uri.starts_with("file:///"));
  EXPECT_NE(location.uri.find("staged-test%20"), std::string::npos) << location.uri;  // the space is encoded
  // Resolving the URI gives a file store whose object path, with a leading slash added, is the
  // file's own path, so the percent encoding round-trips.
  auto store = io::resolve(location);
  ASSERT_TRUE(store.ok()) << store.error().message();
  EXPECT_EQ(store->kind(), request::CloudKind::File);
  EXPECT_EQ("/" + store->object_path(), file->path().string());
}

TEST_F(TmpDir, ExistingFolderIsCheckedAndTightened) {
  const fs::path dir = root_ / "transporter-staging";
  // The folder is created first and widened to 0755, to check that staging_dir narrows an existing
  // folder to 0700.
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(transporter::staging_dir().ok());
  EXPECT_EQ(mode_of(dir), 0700u);

  if (::geteuid() == 0) {  // only root can hand the folder to someone else
    // Handing the folder to uid 4242 makes its owner differ from the running user, and make must
    // then refuse it.
    ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
    auto refused = pipeline::staged::TempFile::make("staged", qv_common::uuid::new_v4_hex());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find("belongs to another user"), std::string::npos)
        << refused.error().message();
  }
}

TEST_F(TmpDir, SymbolicLinkInPlaceOfTheFolderIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  // The staging name is a link to a real folder; make refuses it instead of following it.
  fs::create_directory_symlink(elsewhere, root_ / "transporter-staging");
  auto refused = pipeline::staged::TempFile::make("staged", qv_common::uuid::new_v4_hex());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("is a symbolic link"), std::string::npos) << refused.error().message();
}

TEST_F(TmpDir, MissingParentsAreCreatedAndRelativeTmpdirMadeAbsolute) {
  // Neither `a` nor `b` exists, so staging_dir must create every missing parent.
  const fs::path nested = root_ / "a" / "b";
  ::setenv("TMPDIR", nested.c_str(), 1);
  auto dir = transporter::staging_dir();
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  EXPECT_EQ(*dir, nested / "transporter-staging");

  const fs::path cwd = fs::current_path();
  // The working directory is changed so that the relative TMPDIR `rel` resolves under root_, and
  // it is restored before the assertions so a failure cannot leave it changed.
  fs::current_path(root_);
  ::setenv("TMPDIR", "rel", 1);
  auto relative = transporter::staging_dir();
  fs::current_path(cwd);
  ASSERT_TRUE(relative.ok());
  EXPECT_TRUE(relative->is_absolute());
  EXPECT_EQ(*relative, root_ / "rel" / "transporter-staging");
}

TEST_F(TmpDir, UnsetTmpdirMeansSlashTmp) {
  ::unsetenv("TMPDIR");
  auto dir = transporter::staging_dir();
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  EXPECT_EQ(*dir, fs::path("/tmp/transporter-staging"));
}

TEST_F(TmpDir, UncreatableFolderIsAnIoError) {
  // A regular file named `blocker` makes `blocker/sub` impossible to create, because one component
  // of the path is not a folder.
  const fs::path blocker = root_ / "blocker";
  {
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    std::fclose(f);
  }
  ::setenv("TMPDIR", (blocker / "sub").c_str(), 1);
  auto result = pipeline::staged::TempFile::make("staged", qv_common::uuid::new_v4_hex());
  ASSERT_FALSE(result.ok());
  // as<Io>() yields a pointer, which is non-null only when the error is the Io variant.
  EXPECT_NE(result.error().as<TransporterError::Io>(), nullptr);
}

namespace {

using convert_support::flaky_store;
using convert_support::FlakyClient;

// Plain CSV is read from `in.csv` and written as gzip-compressed NDJSON; tests change fields of
// the returned job before calling run.
pipeline::staged::StagedConvert csv_to_ndjson(io::Store source, io::Store target) {
  return pipeline::staged::StagedConvert{std::move(source), "in.csv",       std::move(target), {},         {},
                                         Format::Csv,       Format::Ndjson, Codec::None,       Codec::Gzip};
}

}  // namespace

TEST_F(TmpDir, StagedConversionRetriesOnlyTheFailedUploadAndLeavesNoStagingFile) {
  const fs::path in = root_ / "in.csv";
  const fs::path out = root_ / "out.ndjson.gz";
  std::ofstream(in) << "a\n1\n2\n";
  // The target client fails its first upload, as the upload count below shows, while the source
  // client never fails.
  auto source_client = std::make_shared<FlakyClient>(0);
  auto target_client = std::make_shared<FlakyClient>(1);
  // Up to four attempts with a 1 ms wait keep the retry tests fast.
  const transporter::retry::RetryPolicy quick{4, std::chrono::milliseconds(1)};

  auto outcome = csv_to_ndjson(flaky_store(source_client, in), flaky_store(target_client, out)).run(quick);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(outcome->rows, 2u);
  EXPECT_EQ(outcome->bytes, fs::file_size(out));
  EXPECT_EQ(source_client->reads, 1);  // downloaded once
  // Two uploads, one failed and one retried, while the source was read once: a retry repeats only
  // the upload.
  EXPECT_EQ(target_client->uploads, 2);
  EXPECT_TRUE(fs::is_empty(root_ / "transporter-staging"));
}

TEST_F(TmpDir, FailedStagedConversionLeavesNoStagingFileAndNoTarget) {
  const fs::path in = root_ / "in.csv";
  const fs::path out = root_ / "out.ndjson.gz";
  std::ofstream(in) << "a\n1\n2\n";
  const transporter::retry::RetryPolicy quick{4, std::chrono::milliseconds(1)};
  auto target_client = std::make_shared<FlakyClient>(4);  // every attempt fails
  auto failed =
      csv_to_ndjson(flaky_store(std::make_shared<FlakyClient>(0), in), flaky_store(target_client, out)).run(quick);
  ASSERT_FALSE(failed.ok());
  // All four attempts were made and all failed, and no partial target file was left behind.
  EXPECT_EQ(target_client->uploads, 4);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(fs::is_empty(root_ / "transporter-staging"));

  auto job = csv_to_ndjson(flaky_store(std::make_shared<FlakyClient>(0), in),
                           flaky_store(std::make_shared<FlakyClient>(0), out));
  // Text is refused as a conversion target, so run fails with UnsupportedTarget and writes
  // nothing.
  job.target_format = Format::Text;
  auto refused = job.run(quick);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().as<TransporterError::UnsupportedTarget>()) << refused.error().debug();
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(fs::is_empty(root_ / "transporter-staging"));
}

namespace {

// The names of the files created in `folder` while `run` runs.
template <class Run>
std::vector<std::string> files_created_in(const fs::path& folder, Run&& run) {
  // A non-blocking inotify watch records every file created in the folder while `run` runs, and
  // the events are drained afterwards.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  run();
  std::vector<std::string> names;
  alignas(inotify_event) char events[64 * 1024];
  // Once the queue is empty, read on a non-blocking inotify descriptor returns -1 with EAGAIN,
  // which ends the loop.
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      names.emplace_back(event->len > 0 ? event->name : "");
      // Events vary in size: each one is the fixed header followed by `len` bytes of null-padded
      // name.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  return names;
}

// Percent-encodes the path so that the space in the test folder's name survives in the file URI.
io::Store local(const fs::path& path) {
  return io::resolve(request::Location{"file://" + request::url::percent_encode(path.string(), true), {}}).value();
}

}  // namespace

TEST_F(TmpDir, ALocalFileIsConvertedWhereItLiesOtherSourcesAreDownloaded) {
  // Fetched before the cases so that inotify has an existing folder to watch.
  const fs::path staging = transporter::staging_dir().value();
  std::ofstream(root_ / "plain.csv") << "a\n1\n2\n";
  // The gzip copy comes from a shell pipe, so the Gzip source codec is checked against really
  // compressed data.
  ASSERT_EQ(std::system(("printf 'a\\n1\\n2\\n' | gzip > '" + (root_ / "packed.csv.gz").string() + "'").c_str()), 0);
  struct Case {
    io::Store source;
    Codec codec;
    bool downloaded;
  };
  // Local sources of either codec are converted where they lie; the same plain file behind a flaky
  // store counts as another store and is downloaded first.
  const Case cases[] = {
      {local(root_ / "plain.csv"), Codec::None, false},
      {local(root_ / "packed.csv.gz"), Codec::Gzip, false},
      {flaky_store(std::make_shared<FlakyClient>(0), root_ / "plain.csv"), Codec::None, true},  // another store
  };
  for (const Case& c : cases) {
    auto job = csv_to_ndjson(c.source, local(root_ / "out.ndjson.gz"));
    job.source_codec = c.codec;
    // The outcome starts as an error, so a job that never ran cannot pass.
    Result<convert::ConvertOutcome> outcome = other_error("not run");
    const auto created = files_created_in(staging, [&] { outcome = job.run(transporter::retry::RetryPolicy{1, {}}); });
    ASSERT_TRUE(outcome.ok()) << c.source.uri() << ": " << outcome.error().message();
    EXPECT_EQ(outcome->rows, 2u) << c.source.uri();
    // Only a `staged-` name marks a download; other files created there, such as `output-` ones,
    // do not count.
    const bool downloaded = std::any_of(created.begin(), created.end(),
                                        [](const std::string& name) { return name.starts_with("staged-"); });
    EXPECT_EQ(downloaded, c.downloaded) << c.source.uri();
    // Whatever was created during the run, nothing is left once run returns.
    EXPECT_TRUE(fs::is_empty(staging)) << c.source.uri();
  }

  // A missing source fails as its download did, before anything is written.
  auto missing = csv_to_ndjson(local(root_ / "missing.csv"), local(root_ / "never.ndjson.gz"))
                     .run(transporter::retry::RetryPolicy{4, std::chrono::milliseconds(1)});
  ASSERT_FALSE(missing.ok());
  // The error is the store's read failure for that path, with the system error text as IoError
  // formats it.
  EXPECT_EQ(missing.error().message(),
            fmt::format("blobstore error: read failed for {}: No such file or directory (os error 2)",
                        (root_ / "missing.csv").string()));
  EXPECT_FALSE(fs::exists(root_ / "never.ndjson.gz"));
  EXPECT_TRUE(fs::is_empty(staging));
}
