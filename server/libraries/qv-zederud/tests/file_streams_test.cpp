/*
 * Tests FileWriter and FileReader against real files in a temporary folder. A writer keeps bytes
 * in order across small writes and writes larger than its buffer, and its file survives only after
 * shutdown. Dropping it unfinished or aborting it removes the file it created, and never a file
 * that took that file's place. Failed opens, reads and creates come back as errors whose message
 * names the operation and path with the system's text and code, and whose kind io_kind reports.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "compression_support.h"
#include "transporter/file_streams.h"

using namespace compression_support;
using qv_zederud::transporter::FileReader;
using qv_zederud::transporter::FileWriter;
namespace fs = std::filesystem;

TEST(FileStreams, SmallAndLargeWritesLandInOrder) {
  TempDir dir;
  // This is 1000 bytes bigger than the writer's buffer and follows 2000 bytes of small writes. The
  // final "z" then checks that order holds across both kinds of write.
  const std::string big = random_bytes(FileWriter::kBufferSize + 1000);
  std::string expected;
  {
    auto writer = FileWriter::create(dir.file("out"));
    ASSERT_TRUE(writer.ok());
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE((*writer)->write("ab", 2).ok());
      expected += "ab";
    }
    ASSERT_TRUE((*writer)->write(big.data(), big.size()).ok());
    expected += big;
    ASSERT_TRUE((*writer)->write("z", 1).ok());
    expected += "z";
    ASSERT_TRUE((*writer)->flush().ok());
    EXPECT_EQ(fs::file_size(dir.file("out")), expected.size()) << "flush hands everything to the system";
    // Without shutdown, the writer's destruction would remove the file, as the next test shows.
    ASSERT_TRUE((*writer)->shutdown().ok());
  }
  EXPECT_TRUE(read_file(dir.file("out")) == expected);

  auto reader = FileReader::open(dir.file("out"));
  ASSERT_TRUE(reader.ok());
  // Reads back in 4097-byte chunks, a size unrelated to the writer's buffer.
  const auto back = read_all(**reader, 4097);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(*back == expected);
}

TEST(FileStreams, AnUnfinishedFileIsRemoved) {
  TempDir dir;
  {
    auto writer = FileWriter::create(dir.file("dropped"));
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->write("partial", 7).ok());
    ASSERT_TRUE((*writer)->flush().ok());
  }
  // The file was flushed but never shut down, so it is gone once the writer leaves scope.
  EXPECT_FALSE(fs::exists(dir.file("dropped")));

  auto writer = FileWriter::create(dir.file("aborted"));
  ASSERT_TRUE(writer.ok());
  (*writer)->abort();
  (*writer)->abort();
  EXPECT_FALSE(fs::exists(dir.file("aborted")));
  // abort may be called twice, and an aborted writer refuses further writes.
  EXPECT_FALSE((*writer)->write("x", 1).ok());
}

TEST(FileStreams, OpenFailuresCarryTheirKind) {
  TempDir dir;
  fs::create_directory(dir.file("sub"));
  const std::pair<Result<std::unique_ptr<FileReader>>, IoKind> reads[] = {
      {FileReader::open(dir.file("missing")), IoKind::NotFound},
  };
  for (const auto& [result, kind] : reads) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(io_kind(result.error()), kind);
    // The message adds the system's error text and number after the quoted path.
    EXPECT_EQ(result.error().message(),
              "io error: could not open '" + dir.file("missing") + "': No such file or directory (os error 2)");
  }
  // Reading a folder opens, then fails on read; every failure names the file.
  auto folder = FileReader::open(dir.file("sub"));
  ASSERT_TRUE(folder.ok());
  char byte;
  auto read = (*folder)->read(&byte, 1);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "io error: could not read '" + dir.file("sub") + "': Is a directory (os error 21)");

  auto into_folder = FileWriter::create(dir.file("sub"));
  ASSERT_FALSE(into_folder.ok());
  EXPECT_EQ(into_folder.error().message(),
            "io error: could not create '" + dir.file("sub") + "': Is a directory (os error 21)");
  // The failed create leaves the folder in place.
  EXPECT_TRUE(fs::is_directory(dir.file("sub")));
  // Root is skipped because permission bits do not stop it from creating files.
  if (geteuid() != 0) {
    // Mode 0500 leaves the owner read and search access but no write access, so creating a file
    // inside is denied.
    chmod(dir.file("sub").c_str(), 0500);
    auto denied = FileWriter::create(dir.file("sub") + "/f");
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(io_kind(denied.error()), IoKind::PermissionDenied);
    chmod(dir.file("sub").c_str(), 0700);
  }
}

TEST(FileStreams, OnlyRegularFilesAreWritten) {
  // Never a device: an aborted writer removes its file, and that must not be one.
  auto writer = FileWriter::create("/dev/null");
  ASSERT_FALSE(writer.ok());
  EXPECT_EQ(io_kind(writer.error()), IoKind::InvalidInput);
  EXPECT_TRUE(fs::exists("/dev/null"));
}

TEST(FileStreams, AbortLeavesAFileThatReplacedItsOwnAlone) {
  TempDir dir;
  auto writer = FileWriter::create(dir.file("f"));
  ASSERT_TRUE(writer.ok());
  // The writer's file is moved away and a different file takes its name, so abort has to tell its
  // own file apart from whatever now sits at the path.
  fs::rename(dir.file("f"), dir.file("moved"));
  write_file(dir.file("f"), "someone else's");
  (*writer)->abort();
  EXPECT_EQ(read_file(dir.file("f")), "someone else's");
}
