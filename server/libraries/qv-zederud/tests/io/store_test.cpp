// Store operations against the local disk and, when their endpoints are in the
// environment, the test servers (tests/e2e/test_store_operations.py starts them
// and runs these with QV_TEST_* set; without it the cloud cases are skipped).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <arrow/buffer.h>
#include <fmt/format.h>

#include "qv_common/uuid.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/pipeline/byte_copy.h"
#include "ruzezivadev2/pipeline/staged.h"
#include "transporter/retry.h"
#include "ruzezivadev2/request/url.h"
#include "transporter/compression.h"
#include "transporter/interrupt.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;
using namespace qv_zederud::ruzezivadev2::io;
namespace transporter = qv_zederud::transporter;
using Configs = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

namespace {

// Returns the variable's value, or nullptr when it is unset or set to an empty string, so callers
// can test a single pointer for both cases.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Builds `size` bytes by repeated shift-and-xor steps on a seeded 32-bit state. The same size and
// seed always give the same bytes, so a test can rebuild the content it expects and tell pieces
// with different seeds apart.
std::string pattern(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::shared_ptr<arrow::Buffer> buffer_of(const std::string& text) { return arrow::Buffer::FromString(text); }

std::string text_of(const std::shared_ptr<arrow::Buffer>& buffer) { return buffer->ToString(); }

// Drains the reader `chunk` bytes at a time until a read returns 0 or fails. A failure is recorded
// as a test failure and ends the loop with what was read so far. With "hello, store" and chunk 5,
// the reads return 5, 5, 2 and then 0.
std::string read_stream(transporter::ByteReader& reader, std::size_t chunk) {
  std::string out;
  std::string piece(chunk, '\0');
  for (;;) {
    auto n = reader.read(piece.data(), piece.size());
    EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error().message());
    if (!n.ok() || *n == 0) return out;
    out.append(piece.data(), *n);
  }
}

// True only for an ObjectStore error of kind NotFound. Io errors and other store error kinds give
// false.
bool is_not_found(const TransporterError& error) {
  const auto* store = error.as<TransporterError::ObjectStore>();
  return store && store->error.kind == StoreErrorKind::NotFound;
}

// Runs every case once per provider named by the parameter. The cloud providers skip themselves
// when their endpoint variable is missing.
class StoreOps : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // A fresh random prefix per test keeps runs and cases from seeing each other's objects in a
    // shared bucket or temp folder.
    const std::string prefix = "qv-store-test-" + qv_common::uuid::new_v4_hex();
    const std::string provider = GetParam();
    if (provider == "file") {
      dir_ = fs::absolute(fs::path(testing::TempDir()) / prefix);
      // Only the local provider sets dir_, so TearDown removes files on disk alone. Cloud objects
      // stay under their unique prefix.
      base_ = "file://" + request::url::percent_encode(dir_.string(), true);
    } else if (provider == "s3") {
      const char* endpoint = env("QV_TEST_S3_ENDPOINT");
      // GTEST_SKIP in SetUp skips the test body. TearDown still runs, and with dir_ empty it
      // removes nothing.
      if (!endpoint) GTEST_SKIP() << "QV_TEST_S3_ENDPOINT is not set";
      base_ = fmt::format("s3://{}/{}", env("QV_TEST_S3_BUCKET"), prefix);
      configs_ = {{"access_key_id", "qvtest"},
                  {"secret_access_key", "qvtest-secret"},
                  {"endpoint", endpoint},
                  {"allow_http", "true"}};
    } else if (provider == "azure") {
      const char* endpoint = env("QV_TEST_AZURE_ENDPOINT");
      if (!endpoint) GTEST_SKIP() << "QV_TEST_AZURE_ENDPOINT is not set";
      base_ = fmt::format("az://{}/{}", env("QV_TEST_AZURE_CONTAINER"), prefix);
      configs_ = {
          {"account_name", "devstoreaccount1"},
          {"account_key", "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="},
          {"endpoint", endpoint},
          {"allow_http", "true"}};
    } else if (provider == "gcs") {
      const char* endpoint = env("QV_TEST_GCS_ENDPOINT");
      if (!endpoint) GTEST_SKIP() << "QV_TEST_GCS_ENDPOINT is not set";
      base_ = fmt::format("gs://{}/{}", env("QV_TEST_GCS_BUCKET"), prefix);
      configs_ = {{"service_account", env("QV_TEST_GCS_SERVICE_ACCOUNT")},
                  {"google_endpoint", endpoint},
                  {"allow_http", "true"}};
    }
  }

  // Errors are swallowed through error_code so that cleanup can never fail a test that already
  // passed.
  void TearDown() override {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  // Resolves base_ + "/" + relative with the provider's configs. A failure is reported, then
  // thrown, because ASSERT cannot be used in a function that returns a value. Gtest records the
  // exception as a failure of the test.
  io::Store at(const std::string& relative) {
    auto store = io::resolve(request::Location{base_ + "/" + relative, configs_});
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().message());
    if (!store.ok()) throw std::runtime_error("unresolvable test location");
    return *store;
  }

  // Yields "<error>" after a recorded failure, so any content comparison that follows fails as
  // well.
  std::string read(const io::Store& store) {
    auto data = store.read_all();
    EXPECT_TRUE(data.ok()) << (data.ok() ? "" : data.error().message());
    return data.ok() ? text_of(*data) : "<error>";
  }

  void write(const io::Store& store, const std::string& text) {
    auto written = store.write_all(buffer_of(text));
    // Gtest evaluates the streamed message only when the assertion fails, so error() is called
    // only on a failed result.
    ASSERT_TRUE(written.ok()) << written.error().message();
  }

  std::string base_;
  Configs configs_;
  fs::path dir_;
};

}  // namespace

// An output in memory comes in pieces (the text of each batch): the object
// holds their bytes one after the other, small pieces and large alike.
TEST_P(StoreOps, PiecesAreWrittenInOrder) {
  const io::Store store = at("a/pieces.bin");
  // The sizes mix tiny, large, zero and odd lengths: 3 + 307200 + 1 + 5242880 + 71680 + 0 + 17 =
  // 5621781 bytes in all.
  const std::vector<std::size_t> sizes{3, 300 << 10, 1, 5 << 20, 70 << 10, 0, 17};
  std::vector<std::shared_ptr<arrow::Buffer>> pieces;
  std::string whole;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Each piece gets its own seed (i + 1), so pieces swapped or dropped would change the content.
    const std::string piece = pattern(sizes[i], static_cast<std::uint32_t>(i + 1));
    pieces.push_back(buffer_of(piece));
    whole += piece;
  }
  auto written = store.write_all(pieces);
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_TRUE(read(store) == whole) << "the object is not the pieces in order";

  // An empty list of pieces replaces the previous object with an empty one rather than leaving it
  // as it was.
  ASSERT_TRUE(store.write_all(std::vector<std::shared_ptr<arrow::Buffer>>{}).ok());
  EXPECT_EQ(read(store), "");
}

TEST_P(StoreOps, WholeWriteThenHeadReadAndStream) {
  const io::Store store = at("a/one.txt");
  write(store, "hello, store");
  auto head = store.head();
  ASSERT_TRUE(head.ok()) << head.error().message();
  // "hello, store" is 12 bytes.
  EXPECT_EQ(head->size, 12u);
  const auto now = qv_common::UtcTime::now();
  // Allows ten minutes of difference, since the timestamp comes from the store's clock, not the
  // test host's.
  EXPECT_LT(std::llabs(head->last_modified.seconds - now.seconds), 600) << "last_modified far from now";
  EXPECT_EQ(read(store), "hello, store");
  auto reader = store.open_read_stream();
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  // A chunk of 5 forces several reads, the last one short, before the final 0.
  EXPECT_EQ(read_stream(**reader, 5), "hello, store");
}

TEST_P(StoreOps, EmptyObjects) {
  const io::Store whole = at("empty/whole");
  write(whole, "");
  EXPECT_EQ(whole.head().value().size, 0u);
  EXPECT_EQ(read(whole), "");

  const io::Store streamed = at("empty/streamed");
  // A writer shut down without any write must still publish an object of size 0.
  auto writer = streamed.open_buffered_writer();
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  ASSERT_TRUE((*writer)->shutdown().ok());
  auto head = streamed.head();
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(head->size, 0u);
  auto reader = streamed.open_read_stream();
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(read_stream(**reader, 16), "");
}

TEST_P(StoreOps, BufferedUploadInSeveralParts) {
  // Larger than two upload buffers, written in pieces that do not line up with them.
  const std::string data = pattern(2 * io::kDefaultUploadBuffer + 12345, 7);
  const io::Store store = at("big/data.bin");
  auto writer = store.open_buffered_writer();
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  // A piece of 1 MiB + 7 bytes never lines up with an upload buffer, so parts get filled across
  // piece boundaries.
  const std::size_t piece = 1024 * 1024 + 7;
  for (std::size_t offset = 0; offset < data.size(); offset += piece) {
    // The last piece is shorter: min takes whatever is left of the data.
    auto written = (*writer)->write(data.data() + offset, std::min(piece, data.size() - offset));
    ASSERT_TRUE(written.ok()) << written.error().message();
  }
  ASSERT_TRUE((*writer)->flush().ok());
  auto done = (*writer)->shutdown();
  ASSERT_TRUE(done.ok()) << done.error().message();

  EXPECT_EQ(store.head().value().size, data.size());
  const std::string back = read(store);
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data) << "content differs";
  auto reader = store.open_read_stream();
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(read_stream(**reader, 64 * 1024) == data) << "streamed content differs";
}

TEST_P(StoreOps, AbortedUploadsPublishNothing) {
  // A new object: nothing appears, neither explicitly aborted nor dropped.
  const io::Store fresh = at("abort/fresh.bin");
  {
    auto writer = fresh.open_buffered_writer(1024);
    ASSERT_TRUE(writer.ok()) << writer.error().message();
    ASSERT_TRUE((*writer)->write(pattern(300 * 1024, 1).data(), 300 * 1024).ok());
    (*writer)->abort();
    (*writer)->abort();  // idempotent
    // Once aborted, the writer refuses any further data.
    EXPECT_FALSE((*writer)->write("x", 1).ok());
  }
  {
    auto writer = fresh.open_buffered_writer();
    ASSERT_TRUE(writer.ok());
    const std::string data = pattern(io::kDefaultUploadBuffer + 1, 2);  // one part already sent
    ASSERT_TRUE((*writer)->write(data.data(), data.size()).ok());
  }  // dropped without shutdown
  // Both attempts on the fresh path must leave no object behind: head reports NotFound.
  auto head = fresh.head();
  ASSERT_FALSE(head.ok());
  EXPECT_TRUE(is_not_found(head.error())) << head.error().message();

  // An existing object keeps its content.
  const io::Store existing = at("abort/existing.txt");
  write(existing, "previous content");
  {
    auto writer = existing.open_buffered_writer();
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->write("replacement", 11).ok());
    // flush alone does not publish. Dropping the writer afterwards leaves the old content in
    // place.
    ASSERT_TRUE((*writer)->flush().ok());
  }
  EXPECT_EQ(read(existing), "previous content");

  // Lists the "abort" folder through a store whose own object is never written. Only existing.txt
  // may appear, so no partial upload or temporary object is visible.
  auto listed = at("abort/x").list(fresh.object_path().substr(0, fresh.object_path().rfind('/')));
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].location, existing.object_path());
}

TEST_P(StoreOps, OverwriteReplacesTheObject) {
  const io::Store store = at("over/x.txt");
  // The replacement is shorter than the first version, so a leftover tail would show up in the
  // read.
  write(store, "first version, longer");
  auto writer = store.open_buffered_writer();
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE((*writer)->write("second", 6).ok());
  ASSERT_TRUE((*writer)->shutdown().ok());
  EXPECT_EQ(read(store), "second");
  // After shutdown the writer is finished and refuses more data.
  EXPECT_FALSE((*writer)->write("x", 1).ok());  // finished
}

TEST_P(StoreOps, ListsTheFilesDirectlyInAFolder) {
  const io::Store a = at("list/a.txt");
  write(a, "1");
  // The percent-encoded name resolves to an object called "b c.txt", as the listing below expects.
  write(at("list/b%20c.txt"), "22");
  // Neither the nested file nor the sibling whose name starts with "list" may show up: the listing
  // holds only the folder's direct files.
  write(at("list/sub/deeper.txt"), "333");
  write(at("listing-sibling.txt"), "4");
  const std::string folder = a.object_path().substr(0, a.object_path().rfind('/'));
  auto listed = a.list(folder);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].location, folder + "/a.txt");
  EXPECT_EQ((*listed)[0].size, 1u);
  EXPECT_EQ((*listed)[1].location, folder + "/b c.txt");
  EXPECT_EQ((*listed)[1].size, 2u);
  // The expectations assume entries come back in name order.
  EXPECT_GT((*listed)[1].last_modified.seconds, 0);

  // A trailing slash on the folder gives the same listing.
  auto trailing = a.list(folder + "/");
  ASSERT_TRUE(trailing.ok());
  EXPECT_EQ(trailing->size(), 2u);
  // a prefix with nothing under it is empty in a bucket; a local folder is there or not
  auto missing = a.list(folder + "/no-such-folder");
  if (GetParam() == "file") {
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(is_not_found(missing.error())) << missing.error().message();
  } else {
    ASSERT_TRUE(missing.ok()) << missing.error().message();
    EXPECT_TRUE(missing->empty());
  }
}

TEST_P(StoreOps, MissingObjectsAreNotFound) {
  const io::Store missing = at("nothing/here.csv");
  auto head = missing.head();
  ASSERT_FALSE(head.ok());
  EXPECT_TRUE(is_not_found(head.error())) << head.error().message();
  // classify is expected to return true for NotFound.
  EXPECT_TRUE(transporter::retry::classify(head.error()));  // never retried
  auto data = missing.read_all();
  ASSERT_FALSE(data.ok());
  EXPECT_TRUE(is_not_found(data.error())) << data.error().message();
  auto reader = missing.open_read_stream();
  // Either outcome is accepted, as long as NotFound surfaces by the first read at the latest.
  if (reader.ok()) {  // a client may find out only when reading
    char byte;
    auto n = (*reader)->read(&byte, 1);
    ASSERT_FALSE(n.ok());
    EXPECT_TRUE(is_not_found(n.error())) << n.error().message();
  } else {
    EXPECT_TRUE(is_not_found(reader.error())) << reader.error().message();
  }
  auto deleted = missing.delete_object();
  ASSERT_FALSE(deleted.ok());
  EXPECT_TRUE(is_not_found(deleted.error())) << deleted.error().message();
  // The delete error must name the object path.
  EXPECT_NE(deleted.error().message().find("nothing/here.csv"), std::string::npos) << deleted.error().message();

  // A folder is not an object.
  write(at("nothing/inner/x"), "x");
  // "nothing/inner" exists only as the parent of x, so head on it is NotFound.
  auto folder = at("nothing/inner").head();
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(is_not_found(folder.error())) << folder.error().message();
}

TEST_P(StoreOps, DeleteRemovesTheObject) {
  const io::Store store = at("del/x.txt");
  const io::Store keep = at("del/keep.txt");
  write(store, "x");
  write(keep, "k");
  auto deleted = store.delete_object();
  ASSERT_TRUE(deleted.ok()) << deleted.error().message();
  EXPECT_TRUE(is_not_found(store.head().error()));
  EXPECT_EQ(read(keep), "k");
}

TEST_P(StoreOps, DeleteOfAVersionKeepsAnyOther) {
  const io::Store store = at("version/x.txt");
  // the version as a listing and the entity tag read before a copy give it
  auto version = [&]() -> io::ObjectVersion {
    const std::string folder = store.object_path().substr(0, store.object_path().rfind('/'));
    auto listed = store.list(folder);
    EXPECT_TRUE(listed.ok() && listed->size() == 1u);
    auto etag = store.etag();
    EXPECT_TRUE(etag.ok()) << etag.error().message();
    return io::ObjectVersion{listed->at(0).size, listed->at(0).last_modified, etag.ok() ? *etag : std::string()};
  };
  write(store, "version 1");
  const io::ObjectVersion first = version();
  // The local disk yields no entity tag. Every other provider must give one.
  EXPECT_EQ(first.etag.empty(), GetParam() == "file");
  // Both versions are 9 bytes long, so only the entity tag can tell them apart.
  write(store, "version 2");  // the same size, in the same second on S3 and Azure
  // A delete conditioned on a stale version must fail with an ObjectStore error and keep "version
  // 2". Only the cloud providers are held to Precondition and its message.
  auto expect_kept = [&](const io::ObjectVersion& expected) {
    auto kept = store.delete_object(expected);
    ASSERT_FALSE(kept.ok());
    const auto* failure = kept.error().as<TransporterError::ObjectStore>();
    ASSERT_NE(failure, nullptr) << kept.error().message();
    if (GetParam() != "file") {
      EXPECT_EQ(failure->error.kind, StoreErrorKind::Precondition) << kept.error().message();
      EXPECT_NE(kept.error().message().find("kept, it is not the version copied"), std::string::npos);
    }
    EXPECT_EQ(read(store), "version 2");
  };
  expect_kept(first);
  // GCS without the generation (a cursor of an earlier release) checks the
  // size and time instead
  if (GetParam() == "gcs" && version().last_modified != first.last_modified)
    expect_kept(io::ObjectVersion{first.size, first.last_modified, ""});
  const io::ObjectVersion second = version();
  if (GetParam() == "gcs") {  // a version recorded without its generation is deleted once checked
    // Size and time match the current object here, so the delete goes through. The object is
    // rewritten so the final conditional delete still has a target.
    auto deleted = store.delete_object(io::ObjectVersion{second.size, second.last_modified, ""});
    ASSERT_TRUE(deleted.ok()) << deleted.error().message();
    write(store, "version 2");
  }
  // A version read just now matches, so the conditional delete succeeds.
  auto deleted = store.delete_object(version());
  ASSERT_TRUE(deleted.ok()) << deleted.error().message();
  EXPECT_TRUE(is_not_found(store.head().error()));
  // With the object gone, a stale version reports NotFound rather than Precondition.
  EXPECT_TRUE(is_not_found(store.delete_object(first).error()));
}

TEST_P(StoreOps, WithPathAddressesOtherObjectsOfTheStore) {
  const io::Store first = at("siblings/first.txt");
  write(first, "one");
  const std::string folder = first.object_path().substr(0, first.object_path().rfind('/'));
  // The new path holds a space and '#', which must survive being turned into a URI.
  auto second = first.with_path(folder + "/sec ond#2.txt");
  ASSERT_TRUE(second.ok());
  write(*second, "two");
  // The same object is reached through the encoded form, with the space as %20 and '#' as %23.
  EXPECT_EQ(read(at("siblings/sec%20ond%232.txt")), "two");
  // Resolving uri() again must lead back to the same object path.
  auto again = io::resolve(request::Location{second->uri(), configs_});
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->object_path(), second->object_path());
}

// Uses the provider string as the test name suffix, so each case reports as, for example, .../file
// or .../s3.
INSTANTIATE_TEST_SUITE_P(Providers, StoreOps, testing::Values("file", "s3", "azure", "gcs"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The local disk beyond what every store does: temporary siblings, modes, folders.
class LocalWrites : public testing::Test {
 protected:
  void SetUp() override {
    // A unique folder per test, created up front, because the helpers below expect it to exist.
    dir_ = fs::absolute(fs::path(testing::TempDir()) / ("qv-local-" + qv_common::uuid::new_v4_hex()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // .value() is used directly: a local path is expected to always resolve.
  io::Store at(const std::string& relative) {
    return io::resolve(
               request::Location{"file://" + request::url::percent_encode((dir_ / relative).string(), true), {}})
        .value();
  }
  // Names are sorted so folder contents can be compared with a fixed vector.
  std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(LocalWrites, TargetAppearsOnlyOnSuccessWithTheUsualMode) {
  const io::Store store = at("new/folders/target.csv");
  auto writer = store.open_buffered_writer(4);
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  ASSERT_TRUE((*writer)->write("a,b\n1,2\n", 8).ok());
  // Until shutdown only a hidden sibling exists, readable by its owner alone.
  const auto during = entries(dir_ / "new" / "folders");
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].starts_with(".target.csv.") && during[0].ends_with(".upload")) << during[0];
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new" / "folders" / during[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder listing is empty: the hidden sibling is not reported as an object.
  ASSERT_TRUE(store.list("/" + store.object_path().substr(0, store.object_path().rfind('/'))).value().empty());

  ASSERT_TRUE((*writer)->shutdown().ok());
  EXPECT_EQ(entries(dir_ / "new" / "folders"), std::vector<std::string>{"target.csv"});
  // umask can only be read by setting it, so it is set to 0 and immediately restored.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat((dir_ / "new" / "folders" / "target.csv").c_str(), &st), 0);
  // A published file gets 0666 minus the umask; with a umask of 022 that is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(LocalWrites, AFinishedFileIsMovedIntoPlaceOnTheSameFileSystem) {
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  // Sources are created 0600, so the mode check after each move shows the target's mode was reset.
  const auto make = [&](const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  };
  make(work / "out", "new data");
  make(dir_ / "old.csv", "previous");
  // The first target replaces an existing file; the second needs folders created on the way.
  for (const std::string target : {"old.csv", "new/folders/target.csv"}) {
    auto moved = at(target).adopt_file((work / "out").string());
    ASSERT_TRUE(moved.ok()) << moved.error().message();
    // A value present means the file was moved, and it holds the byte count: 8 for "new data".
    ASSERT_TRUE(moved->has_value()) << target;
    EXPECT_EQ(**moved, 8u);
    EXPECT_EQ(at(target).read_all().value()->ToString(), "new data");
    EXPECT_FALSE(fs::exists(work / "out"));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / target).c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << target;  // the mode of any written target
    // The move consumed the source, so it is recreated for the next target.
    make(work / "out", "new data");
  }

  // From another file system the file is left for a copy.
  const fs::path shm = fs::path("/dev/shm") / ("qv-adopt-" + qv_common::uuid::new_v4_hex());
  struct stat there {
  }, here{};
  // Runs only when /dev/shm is on a different device than the test folder; otherwise this part is
  // silently skipped.
  if (::stat("/dev/shm", &there) == 0 && ::stat(dir_.c_str(), &here) == 0 && there.st_dev != here.st_dev) {
    make(shm, "elsewhere");
    auto left = at("other.csv").adopt_file(shm.string());
    ASSERT_TRUE(left.ok()) << left.error().message();
    // An ok result without a value means nothing was moved. The caller is left to copy the source,
    // which stays where it was.
    EXPECT_FALSE(left->has_value());
    EXPECT_TRUE(fs::exists(shm));
    EXPECT_FALSE(fs::exists(dir_ / "other.csv"));
    fs::remove(shm);
  }
}

TEST_F(LocalWrites, ReadAllHoldsTheFileWithoutRoomToSpare) {
  // Finding the end of the file must not double the buffer first.
  const std::string text(3 << 20, 'x');
  std::ofstream(dir_ / "big.bin") << text;
  auto data = at("big.bin").read_all();
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ((*data)->size(), static_cast<int64_t>(text.size()));
  EXPECT_LT((*data)->capacity(), static_cast<int64_t>(text.size()) + (1 << 20));
}

// A target that is not a regular file is refused when the writer opens, and
// again before the rename puts the output in place: a folder or a FIFO that
// appeared meanwhile stays, and the hidden sibling goes.
TEST_F(LocalWrites, FailedPublishLeavesNoTrace) {
  fs::create_directories(dir_ / "work");
  std::ofstream(dir_ / "work" / "out") << "finished output";
  // Each pair gives a node type and the words the error message uses for it.
  const std::pair<std::string, std::string> kinds[] = {{"folder", "a folder"}, {"fifo", "a FIFO"}};
  for (const auto& [name, kind] : kinds) {
    const fs::path target = dir_ / name;
    const auto make_node = [&] {
      if (name == "folder") {
        fs::create_directories(target / "inside");
      } else {
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
      }
    };
    const std::string message =
        fmt::format("blobstore error: write failed for {}: not a regular file but {}", target.string(), kind);
    // The writer opens while the target is still absent. The node appears only before shutdown, so
    // the check that runs before the rename is the one under test.
    const io::Store store = at(name);
    auto writer = store.open_buffered_writer();
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->write("data", 4).ok());
    make_node();
    auto done = (*writer)->shutdown();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), message);
    // After the failure, check_target, a new writer and adopt_file all refuse with the same
    // message.
    EXPECT_EQ(store.check_target().error().message(), message);
    EXPECT_EQ(store.open_buffered_writer().error().message(), message);
    auto adopted = store.adopt_file((dir_ / "work" / "out").string());
    ASSERT_FALSE(adopted.ok());
    EXPECT_EQ(adopted.error().message(), message);
    // Only the node and the work folder remain: the hidden sibling was removed, and the node was
    // left as it was.
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{name, "work"})) << name;
    EXPECT_EQ(fs::status(target).type(), name == "folder" ? fs::file_type::directory : fs::file_type::fifo);
    fs::remove_all(target);
  }
  // The failed adopts leave the work file in place.
  EXPECT_EQ(entries(dir_ / "work"), std::vector<std::string>{"out"});
}

TEST_F(LocalWrites, ASymbolicLinkTargetIsReplacedNotFollowed) {
  const fs::path outside = dir_ / "outside.txt";
  { std::ofstream(outside) << "untouched"; }
  fs::create_symlink(outside, dir_ / "link.txt");
  const io::Store store = at("link.txt");
  EXPECT_EQ(store.read_all().value()->ToString(), "untouched");  // reads follow the link
  // The write puts a regular file where the link was and leaves the link's target alone.
  ASSERT_TRUE(store.write_all(arrow::Buffer::FromString("new")).ok());
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.txt"));
  std::ifstream in(outside);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "untouched");
}

TEST_F(LocalWrites, OnlyRegularFilesAreSources) {
  // Nothing here may block: a FIFO without a writer would hang an open that waits.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  // Binding a Unix socket creates a socket node at that path, which the cases below read as a
  // source.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir_ / "socket").string();
  // Checked first so the strcpy below fits into sun_path.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // zeros links to a character device and to-pipe to the FIFO, so links are judged by what they
  // point to.
  fs::create_symlink("/dev/zero", dir_ / "zeros");
  fs::create_symlink(dir_ / "pipe", dir_ / "to-pipe");
  struct Case {
    std::string name;
    std::string says;
  };
  const Case cases[] = {
      {"pipe", "not a regular file but a FIFO"},
      {"to-pipe", "not a regular file but a FIFO"},
      {"zeros", "not a regular file but a character device"},
      {"socket", "not a regular file but a socket"},
      {"folder", "not a file"},
  };
  for (const Case& c : cases) {
    const io::Store store = at(c.name);
    const std::string where = (dir_ / c.name).string();
    auto head = store.head();
    auto whole = store.read_all();
    auto stream = store.open_read_stream();
    // The stream failure is reported under the operation name "read", like read_all.
    const std::pair<std::string, const TransporterError*> failures[] = {
        {"head", head.ok() ? nullptr : &head.error()},
        {"read", whole.ok() ? nullptr : &whole.error()},
        {"read", stream.ok() ? nullptr : &stream.error()},
    };
    for (const auto& [op, error] : failures) {
      ASSERT_NE(error, nullptr) << c.name << " " << op;
      EXPECT_TRUE(is_not_found(*error)) << error->message();
      // Every operation must fail without blocking, as NotFound, with a message naming the
      // operation, the path and the node type.
      EXPECT_EQ(error->message(), fmt::format("blobstore error: {} failed for {}: {}", op, where, c.says));
    }
  }
  ::close(sock);

  // Listings leave them out too; a link to a regular file is one.
  { std::ofstream(dir_ / "data.csv") << "a\n"; }
  // A link to a regular file is read through and listed. The FIFO, device, socket, folder and link
  // to the FIFO are all left out of the listing.
  fs::create_symlink(dir_ / "data.csv", dir_ / "link.csv");
  EXPECT_EQ(at("link.csv").read_all().value()->ToString(), "a\n");
  const std::string file = at("data.csv").object_path();
  auto listed = at("data.csv").list(file.substr(0, file.rfind('/')));
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  std::vector<std::string> names;
  for (const auto& meta : *listed) names.push_back(fs::path(meta.location).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"data.csv", "link.csv"}));
}

TEST_F(LocalWrites, AReadErrorWhileStreamingIsAnIoErrorNeverRetried) {
  // Reading a process's own memory at offset 0 (never mapped) fails with EIO.
  auto reader = io::resolve(request::Location{"file:///proc/self/mem", {}}).value().open_read_stream();
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  char buffer[64];
  auto n = (*reader)->read(buffer, sizeof buffer);
  ASSERT_FALSE(n.ok());
  const auto* io = n.error().as<TransporterError::Io>();
  ASSERT_NE(io, nullptr) << n.error().message();
  EXPECT_EQ(n.error().message(), "io error: read failed for /proc/self/mem: Input/output error (os error 5)");
  // classify returns true for this Io error, as for NotFound.
  EXPECT_TRUE(transporter::retry::classify(n.error()));
}

TEST_F(LocalWrites, ByteCopiesBetweenLocalFilesLandWholeFromEverySource) {
  // The kernel copies what it can; across file systems, or from a file that
  // reports no size, the copy reads and writes instead.
  const std::string data = pattern((64 << 20) + 12345, 11);
  const fs::path shm = fs::path("/dev/shm") / ("qv-copy-" + qv_common::uuid::new_v4_hex());
  { std::ofstream(dir_ / "same-fs.bin", std::ios::binary) << data; }
  { std::ofstream(shm, std::ios::binary) << data; }
  std::string version;
  { std::getline(std::ifstream("/proc/version"), version); }

  struct Case {
    std::string source;
    std::string expected;
  };
  // Three sources: a file on the same file system, one in /dev/shm, and a /proc file whose
  // reported size is 0 yet has content.
  const Case cases[] = {
      {(dir_ / "same-fs.bin").string(), data},
      {shm.string(), data},
      {"/proc/version", version + "\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = fmt::format("copy-{}.bin", n++);
    const io::Store source =
        io::resolve(request::Location{"file://" + request::url::percent_encode(c.source, true), {}}).value();
    // Copies with Codec::None on both ends and returns the number of bytes written.
    auto size = byte_copy_one(pipeline::ByteCopyJob{source, at(name), Codec::None, Codec::None});
    ASSERT_TRUE(size.ok()) << c.source << ": " << size.error().message();
    EXPECT_EQ(*size, c.expected.size()) << c.source;
    EXPECT_EQ(at(name).read_all().value()->ToString(), c.expected) << c.source;
  }
  fs::remove(shm);
  // dir_ holds same-fs.bin and the three copies, 4 entries.
  EXPECT_EQ(entries(dir_).size(), 1u + std::size(cases));  // the source and the copies, no hidden sibling

  // A reader that has already given some bytes copies only the rest.
  auto reader = at("same-fs.bin").open_read_stream();
  ASSERT_TRUE(reader.ok());
  char head[1000];
  // 1000 bytes are taken off the stream before the copy starts.
  ASSERT_EQ((*reader)->read(head, sizeof head).value(), sizeof head);
  // Codec::None passes the bytes through unchanged, so copy_all sees the partly consumed file.
  transporter::compression::DecompressingReader plain(std::move(*reader), Codec::None);
  auto writer = at("rest.bin").open_buffered_writer();
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE((*writer)->write("prefix", 6).ok());  // still buffered when the kernel copy starts
  // copy_all must start at the reader's position and return only the remaining size, data.size() -
  // 1000.
  ASSERT_EQ(transporter::copy_all(plain, **writer).value(), data.size() - sizeof head);
  ASSERT_TRUE((*writer)->shutdown().ok());
  EXPECT_EQ(at("rest.bin").read_all().value()->ToString(), "prefix" + data.substr(sizeof head));
}

TEST_F(LocalWrites, AStopRequestEndsALocalCopyAndPublishesNothing) {
  { std::ofstream(dir_ / "source.bin", std::ios::binary) << pattern(1 << 20, 3); }
  // The stop request is raised before the copy and reset right after it, so later tests do not see
  // it.
  transporter::interrupt::request(SIGTERM);
  auto copied = byte_copy_one(pipeline::ByteCopyJob{at("source.bin"), at("target.bin"), Codec::None, Codec::None});
  transporter::interrupt::reset();
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().message(), "io error: stopped by SIGTERM");
  // Only the source remains: neither the target nor a hidden sibling.
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"source.bin"});
}
