/*
 * Tests the adapters that let Arrow read from a transporter RandomAccessReader and write to a
 * ByteWriter. ArrowInput is checked for positional reads that fill the request despite short
 * reader calls, short-read handling, a sequential position that positional reads leave alone,
 * closing, passing on the reader's error message, and reads racing a close. ArrowOutput is checked
 * for writes reaching its writer, a repeatable Close that finishes the writer, and an unclosed
 * output aborting it.
 */
#include "ruzezivadev2/format/arrow_streams.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <arrow/buffer.h>

#include "transporter/memory_streams.h"

namespace qv_zederud::ruzezivadev2::format {
namespace {

using transporter::MemoryReader;
using transporter::MemoryWriter;

// A reader that gives at most 3 bytes a call, as a pipe-like source may, or
// fails every read.
class StingyReader final : public transporter::RandomAccessReader {
 public:
  StingyReader(std::string bytes, bool fails) : bytes_(std::move(bytes)), fails_(fails) {}
  // Sequential read always yields nothing, so every byte the test sees through ArrowInput must
  // come from read_at.
  Result<std::size_t> read(char*, std::size_t) override { return std::size_t{0}; }
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    // This exact text is what the failing-read test expects back from the Arrow status.
    if (fails_) return TransporterError::Io{IoError{IoKind::Other, "could not read 'f': broken"}};
    // Capping each call at 3 bytes makes a 10-byte request take four calls (3, 3, 3, 1), so the
    // tests show whether ArrowInput keeps asking until filled.
    return MemoryReader(bytes_).read_at(offset, buffer, std::min<std::size_t>(size, 3));
  }

 private:
  std::string bytes_;
  bool fails_;
};

std::string text(const std::shared_ptr<arrow::Buffer>& buffer) { return buffer->ToString(); }

TEST(ArrowInput, ReadsFillUpToTheEndWhateverTheReaderGivesAtATime) {
  ArrowInput input(std::make_unique<StingyReader>("0123456789", false));
  EXPECT_EQ(*input.GetSize(), 10);
  const struct {
    int64_t position, size;
    std::string expected;
  } cases[] = {{0, 10, "0123456789"}, {2, 5, "23456"}, {8, 100, "89"}, {10, 1, ""}, {50, 4, ""}, {3, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(text(*input.ReadAt(c.position, c.size)), c.expected);
    // The buffer has the requested size, but only the first expected.size() bytes are compared,
    // since the rest stays untouched.
    std::string out(static_cast<std::size_t>(c.size), '\0');
    EXPECT_EQ(*input.ReadAt(c.position, c.size, out.data()), static_cast<int64_t>(c.expected.size()));
    EXPECT_EQ(out.substr(0, c.expected.size()), c.expected);
  }
  // A short read is an error only where the caller asks for every byte.
  EXPECT_FALSE(input.ReadAt(8, 4, /*allow_short_read=*/false).ok());
  EXPECT_EQ(text(*input.ReadAt(8, 4, /*allow_short_read=*/true)), "89");

  // Sequential reads go on from the position, which ReadAt leaves alone.
  ASSERT_TRUE(input.Seek(4).ok());
  EXPECT_EQ(text(*input.Read(3)), "456");
  // Placed between two sequential reads, this shows a positional read does not move the position
  // from 7.
  ASSERT_TRUE(input.ReadAt(0, 2).ok());
  char rest[8];
  // Eight bytes are asked for but only 3 remain after position 7, so the count is 3 and Tell then
  // reports 10.
  EXPECT_EQ(*input.Read(8, rest), 3);
  EXPECT_EQ(std::string(rest, 3), "789");
  EXPECT_EQ(*input.Tell(), 10);

  ASSERT_TRUE(input.Close().ok());
  EXPECT_TRUE(input.closed());
  EXPECT_FALSE(input.ReadAt(0, 1).ok());
  EXPECT_FALSE(input.Read(1).ok());
}

TEST(ArrowInput, AFailedReadKeepsTheReadersMessage) {
  ArrowInput input(std::make_unique<StingyReader>("0123", true));
  auto read = input.Read(2);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.status().IsIOError());
  EXPECT_EQ(read.status().message(), "could not read 'f': broken");
}

// Arrow reads a file from several threads at once, and may close it while
// they read: each read sees the bytes or a closed stream, never a freed reader.
TEST(ArrowInput, ConcurrentReadsAndClose) {
  std::string bytes(1 << 16, '\0');
  // Bytes vary along the buffer, so a read from the wrong offset gives different text.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  auto input = std::make_shared<ArrowInput>(std::make_unique<MemoryReader>(bytes));
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      // Each thread starts at its own offset and steps by 997; reads near the end return under 64
      // bytes, and substr clips the same way.
      for (int64_t at = t; at < static_cast<int64_t>(bytes.size()); at += 997) {
        auto got = input->ReadAt(at, 64);
        if (!got.ok()) return;  // closed meanwhile
        EXPECT_EQ(text(*got), bytes.substr(static_cast<std::size_t>(at), 64));
      }
    });
  }
  // Yielding lets the readers start before Close, though the test passes whether or not any read
  // finished first.
  std::this_thread::yield();
  ASSERT_TRUE(input->Close().ok());
  for (auto& reader : readers) reader.join();
}

TEST(ArrowOutput, ClosePublishesAndDroppingAborts) {
  auto published = std::make_unique<MemoryWriter>();
  // Kept to inspect the writer after ownership moves, and used only while output is alive.
  MemoryWriter* seen = published.get();
  {
    ArrowOutput output(std::move(published));
    ASSERT_TRUE(output.Write("ab", 2).ok());
    ASSERT_TRUE(output.Write(arrow::Buffer::FromString("cde")).ok());
    ASSERT_TRUE(output.Flush().ok());
    EXPECT_EQ(*output.Tell(), 5);
    EXPECT_EQ(seen->view(), "abcde");
    ASSERT_TRUE(output.Close().ok());
    EXPECT_TRUE(seen->finished());
    EXPECT_TRUE(output.Close().ok()) << "a second close changes nothing";
    EXPECT_FALSE(output.Write("x", 1).ok());
    EXPECT_EQ(seen->take(), "abcde");
  }

  // Dropped unclosed, the writer is aborted; a failing shutdown fails the close.
  class Watched final : public transporter::ByteWriter {
   public:
    explicit Watched(bool& aborted) : aborted_(aborted) {}
    Status write(const char*, std::size_t) override { return {}; }
    Status flush() override { return {}; }
    Status shutdown() override { return TransporterError::Io{IoError{IoKind::Other, "could not write 'f': full"}}; }
    void abort() override { aborted_ = true; }
    ~Watched() override { abort(); }

   private:
    // The flag is declared before both outputs that use it, so it outlives each writer.
    bool& aborted_;
  };
  bool aborted = false;
  {
    ArrowOutput output(std::make_unique<Watched>(aborted));
    ASSERT_TRUE(output.Write("ab", 2).ok());
  }
  EXPECT_TRUE(aborted);
  // The flag is already true here, so only the close result is checked.
  ArrowOutput failing(std::make_unique<Watched>(aborted));
  const arrow::Status closed = failing.Close();
  EXPECT_TRUE(closed.IsIOError());
  EXPECT_EQ(closed.message(), "could not write 'f': full");
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format
