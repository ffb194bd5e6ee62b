/*
 * Tests the local file streams against a real temporary folder. WorkingFileWriter buffers writes,
 * hands them to the system on flush, and keeps its file only after shutdown. LocalFileReader and
 * MemoryReader are checked to read the same bytes through the shared RandomAccessReader interface.
 * Failures to open or create are checked for both their IoKind and their full message text, so
 * rewording those errors breaks these tests. The page-cache test probes residency with mmap and
 * mincore, and it is skipped on tmpfs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "compression_support.h"
#include "transporter/file_streams.h"
#include "transporter/memory_streams.h"

using namespace compression_support;
using qv_zederud::transporter::LocalFileReader;
using qv_zederud::transporter::MemoryReader;
using qv_zederud::transporter::RandomAccessReader;
using qv_zederud::transporter::WorkingFileWriter;
using qv_zederud::transporter::Writeback;
namespace fs = std::filesystem;

// A thousand two-byte writes come first, then one write larger than kBufferSize, then one byte, so
// order is checked across small and oversized writes. The file size is read after flush but before
// shutdown, which shows that flush alone puts every byte in the file.
TEST(FileStreams, SmallAndLargeWritesLandInOrder) {
  TempDir dir;
  // kBufferSize + 1000 bytes is more than a whole buffer in one call, and 2000 bytes are already
  // buffered ahead of it.
  const std::string big = random_bytes(WorkingFileWriter::kBufferSize + 1000);
  std::string expected;
  {
    auto writer = WorkingFileWriter::create(dir.file("out"));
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
    ASSERT_TRUE((*writer)->shutdown().ok());
  }
  EXPECT_TRUE(read_file(dir.file("out")) == expected);

  auto reader = LocalFileReader::open(dir.file("out"));
  ASSERT_TRUE(reader.ok());
  const auto back = read_all(**reader, 4097);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(*back == expected);
}

// A writer dropped without shutdown removes its file, even after a flush. abort removes the file
// too, may be called twice, and leaves the writer refusing further writes.
TEST(FileStreams, AnUnfinishedFileIsRemoved) {
  TempDir dir;
  {
    auto writer = WorkingFileWriter::create(dir.file("dropped"));
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->write("partial", 7).ok());
    ASSERT_TRUE((*writer)->flush().ok());
  }
  EXPECT_FALSE(fs::exists(dir.file("dropped")));

  auto writer = WorkingFileWriter::create(dir.file("aborted"));
  ASSERT_TRUE(writer.ok());
  (*writer)->abort();
  (*writer)->abort();
  EXPECT_FALSE(fs::exists(dir.file("aborted")));
  EXPECT_FALSE((*writer)->write("x", 1).ok());
}

TEST(FileStreams, OpenFailuresCarryTheirKind) {
  TempDir dir;
  fs::create_directory(dir.file("sub"));
  // The one-entry table keeps the same loop shape as the refused cases below; the expected message
  // embeds the path and the system's error text.
  const std::pair<Result<std::unique_ptr<LocalFileReader>>, IoKind> reads[] = {
      {LocalFileReader::open(dir.file("missing")), IoKind::NotFound},
  };
  for (const auto& [result, kind] : reads) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(io_kind(result.error()), kind);
    EXPECT_EQ(result.error().message(),
              "io error: could not open '" + dir.file("missing") + "': No such file or directory (os error 2)");
  }
  // Only a regular file is read: a folder or a device is refused by its type,
  // and a FIFO at once, without waiting for a writer.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Each type name appears verbatim at the end of the error message, and all three give
  // InvalidInput rather than a system error.
  const std::pair<std::string, std::string> refused[] = {
      {dir.file("sub"), "a folder"},
      {"/dev/zero", "a character device"},
      {dir.file("fifo"), "a FIFO"},
  };
  for (const auto& [path, type] : refused) {
    auto opened = LocalFileReader::open(path);
    ASSERT_FALSE(opened.ok()) << path;
    EXPECT_EQ(io_kind(opened.error()), IoKind::InvalidInput);
    EXPECT_EQ(opened.error().message(), "io error: could not open '" + path + "': not a regular file but " + type);
  }

  // Root bypasses folder permission bits, so the denied-create check runs only for other users.
  if (geteuid() != 0) {
    // 0500 removes write permission on the folder, so creating an entry inside it fails. 0700
    // restores the permission before the folder is cleaned up.
    chmod(dir.file("sub").c_str(), 0500);
    auto denied = WorkingFileWriter::create(dir.file("sub") + "/f");
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(io_kind(denied.error()), IoKind::PermissionDenied);
    chmod(dir.file("sub").c_str(), 0700);
  }
}

// A file and the same bytes in memory read alike at any offset, without moving
// the position read() goes on from; a file read_at sees the size it had when
// it was opened.
TEST(FileStreams, RandomAccessReadsLeaveTheStreamPosition) {
  TempDir dir;
  const std::string content = "0123456789";
  write_file(dir.file("f"), content);
  auto file = LocalFileReader::open(dir.file("f"));
  ASSERT_TRUE(file.ok());
  // The file grows after the reader is open, yet size() and read_at must still report the ten
  // bytes seen at open.
  write_file(dir.file("f"), content + "appended");
  MemoryReader memory(content);
  for (RandomAccessReader* reader : std::initializer_list<RandomAccessReader*>{file->get(), &memory}) {
    EXPECT_EQ(reader->size(), content.size());
    char first[3];
    // Three bytes are read first, so the stream position sits at 3 while the read_at calls run.
    ASSERT_EQ(*reader->read(first, 3), 3u);
    const struct {
      std::uint64_t offset;
      std::size_t size;
      std::string expected;
    } cases[] = {{0, 4, "0123"}, {7, 10, "789"}, {10, 1, ""}, {1000, 1, ""}};
    for (const auto& c : cases) {
      std::string out(c.size, '\0');
      auto got = reader->read_at(c.offset, out.data(), out.size());
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(out.substr(0, *got), c.expected) << c.offset;
    }
    char next[3];
    // The position is still 3 after all the read_at calls, so read continues with "345".
    ASSERT_EQ(*reader->read(next, 3), 3u);
    EXPECT_EQ(std::string_view(next, 3), "345");
  }
}

// A working file is made, never taken over: whatever is at its name is
// refused and left as it was (an aborted writer would remove it).
TEST(FileStreams, AWorkingFileIsCreatedExclusively) {
  TempDir dir;
  write_file(dir.file("file"), "kept");
  fs::create_directory(dir.file("folder"));
  write_file(dir.file("victim"), "kept");
  // A link to an existing file must not be followed, since creating through it would overwrite
  // victim.
  fs::create_symlink(dir.file("victim"), dir.file("link"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const std::string& path :
       {dir.file("file"), dir.file("folder"), dir.file("link"), dir.file("fifo"), std::string("/dev/null")}) {
    // symlink_status compares the link itself rather than its target, so a link replaced by a
    // regular file would show up.
    const fs::file_status before = fs::symlink_status(path);
    auto writer = WorkingFileWriter::create(path);
    ASSERT_FALSE(writer.ok()) << path;
    EXPECT_EQ(io_kind(writer.error()), IoKind::AlreadyExists) << path;
    // Every case reports AlreadyExists with the same message shape, the folder and the device
    // included, because only the taken name matters.
    EXPECT_EQ(writer.error().message(), "io error: could not create '" + path + "': File exists (os error 17)");
    EXPECT_EQ(fs::symlink_status(path).type(), before.type()) << path;
  }
  EXPECT_EQ(read_file(dir.file("file")), "kept");
  EXPECT_EQ(read_file(dir.file("victim")), "kept");
}

// The working file is renamed away and another file put at its name. abort must tell its own file
// from a different one at the same name and leave the newcomer untouched.
TEST(FileStreams, AbortLeavesAFileThatReplacedItsOwnAlone) {
  TempDir dir;
  auto writer = WorkingFileWriter::create(dir.file("f"));
  ASSERT_TRUE(writer.ok());
  fs::rename(dir.file("f"), dir.file("moved"));
  write_file(dir.file("f"), "someone else's");
  (*writer)->abort();
  EXPECT_EQ(read_file(dir.file("f")), "someone else's");
}

// The share of the first `size` bytes of `path` held in the page cache.
static double cached_share(const std::string& path, std::size_t size) {
  // mincore fills one byte per page of the mapping, with the lowest bit set when that page is
  // resident. The descriptor is closed right after mmap because the mapping stays valid without
  // it.
  const int fd = ::open(path.c_str(), O_RDONLY);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // One entry per page, rounded up: on 4096-byte pages, 4096 bytes give one entry and 4097 give
  // two.
  std::vector<unsigned char> resident((size + page - 1) / page);
  const int got = ::mincore(map, size, resident.data());
  ::munmap(map, size);
  // -1 marks a failed mincore, and it matches neither share the test expects.
  if (got != 0) return -1;
  return static_cast<double>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; })) /
         static_cast<double>(resident.size());
}

// An output written behind leaves the page cache step by step, a few steps
// behind the writing, and reads back whole; a file left cached stays there.
TEST(FileStreams, WrittenBehindTheOutputLeavesThePageCache) {
  TempDir dir;
  struct statfs fs_info {};
  ASSERT_EQ(::statfs(dir.file("").c_str(), &fs_info), 0);
  if (fs_info.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a tmpfs file lives in the page cache";
  const std::string piece = random_bytes(1 << 20);
  // Whole 1 MiB pieces run past kWritebackLag by three kWritebackStep, rounded down, so the first
  // step lies well behind the writing position.
  const std::size_t pieces = (WorkingFileWriter::kWritebackLag + 3 * WorkingFileWriter::kWritebackStep) / piece.size();
  // Only the first step of the file is probed.
  const std::size_t early = WorkingFileWriter::kWritebackStep;
  for (const Writeback writeback : {Writeback::Behind, Writeback::Cached}) {
    const std::string path = dir.file(writeback == Writeback::Behind ? "behind" : "cached");
    auto writer = WorkingFileWriter::create(path, writeback);
    ASSERT_TRUE(writer.ok());
    for (std::size_t i = 0; i < pieces; ++i) ASSERT_TRUE((*writer)->write(piece.data(), piece.size()).ok());
    // The share is measured before shutdown, so any drop from the cache comes from writing behind
    // and not from closing.
    const double share = cached_share(path, early);
    ASSERT_TRUE((*writer)->shutdown().ok());
    if (writeback == Writeback::Behind) {
      EXPECT_EQ(share, 0.0) << "the first step is on the disk and out of the cache";
    } else {
      EXPECT_EQ(share, 1.0);
    }
    const std::string back = read_file(path);
    ASSERT_EQ(back.size(), pieces * piece.size());
    // Each piece is compared at its own offset, which catches a lost, doubled or misplaced piece.
    for (std::size_t i = 0; i < pieces; ++i) ASSERT_TRUE(back.compare(i * piece.size(), piece.size(), piece) == 0) << i;
  }
}
