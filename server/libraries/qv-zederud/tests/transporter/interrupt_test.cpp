/*
 * Tests the process-wide stop request. Once request is called with a signal, copy_all ends at its
 * next chunk with an Interrupted io error, retry stops retrying, and the first signal recorded is
 * kept until reset. The fixture resets the request before and after each test because that state
 * outlives a single test. Leftover paths are checked to be deleted by remove_leftovers only while
 * they are still registered.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "compression_support.h"
#include "qv_common/uuid.h"
#include "transporter/retry.h"
#include "transporter/interrupt.h"

using namespace qv_zederud;
using namespace compression_support;
namespace interrupt = qv_zederud::transporter::interrupt;
namespace fs = std::filesystem;

namespace {

// Every test starts and ends without a stop request.
class Interrupt : public testing::Test {
 protected:
  void SetUp() override { interrupt::reset(); }
  void TearDown() override { interrupt::reset(); }
};

// Yields `chunk` bytes per read for ever, asking the run to stop after `stop_after` reads.
class EndlessReader final : public ByteReader {
 public:
  EndlessReader(std::size_t stop_after) : stop_after_(stop_after) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    // The stop is requested inside the third read, and that read still returns its bytes. reads
    // staying at 3 shows that copy_all checks the request before reading again.
    if (++reads == stop_after_) interrupt::request(SIGTERM);
    std::fill_n(buffer, size, 'x');
    return size;
  }
  int reads = 0;

 private:
  int stop_after_;
};

// A stop request surfaces as an Io error of kind Interrupted; any other error variant gives false.
bool is_interrupted(const TransporterError& error) {
  const auto* io = error.as<TransporterError::Io>();
  return io != nullptr && io->error.kind == IoKind::Interrupted;
}

}  // namespace

// The CompressingWriter is dropped inside the block without being finished, so it must abort the
// sink instead of completing the gzip stream.
TEST_F(Interrupt, CopyEndsAtTheNextChunkAndTheWriterPublishesNothing) {
  EndlessReader reader(3);
  MemoryWriter sink;
  {
    CompressingWriter writer(sink, Codec::Gzip);
    auto copied = transporter::copy_all(reader, writer, 1024);
    ASSERT_FALSE(copied.ok());
    EXPECT_TRUE(is_interrupted(copied.error())) << copied.error().message();
    EXPECT_EQ(copied.error().message(), "io error: stopped by SIGTERM");
  }
  EXPECT_EQ(reader.reads, 3);
  EXPECT_FALSE(sink.finished());  // the dropped writer aborted its inner writer
}

TEST_F(Interrupt, RetryGivesUpOnceStopped) {
  // Interrupted is a transient kind: without the stop request it would be retried.
  int calls = 0;
  int sleeps = 0;
  auto failing = [&]() -> Result<int> {
    ++calls;
    return TransporterError::Io{IoError{IoKind::TimedOut, "slow"}};
  };
  // The stop is requested during the first backoff sleep, so retry must look at it after sleeping
  // and return Interrupted instead of making a second call.
  auto count_sleeps = [&](std::chrono::nanoseconds) {
    ++sleeps;
    interrupt::request(SIGINT);  // arrives while waiting to retry
  };
  const transporter::retry::RetryPolicy policy{4, std::chrono::milliseconds(1)};
  auto result = transporter::retry::retry("byte_copy", policy, failing, count_sleeps);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is_interrupted(result.error()));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sleeps, 1);

  // The request is still set, since nothing resets it between the two runs. The second run makes
  // one call, skips the sleep and returns the operation's own TimedOut error.
  calls = 0;
  sleeps = 0;
  result = transporter::retry::retry("byte_copy", policy, failing, count_sleeps);
  EXPECT_EQ(result.error().message(), "io error: slow");  // already stopped: no second attempt and no wait
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sleeps, 0);
}

TEST_F(Interrupt, TheFirstSignalIsKept) {
  EXPECT_EQ(interrupt::requested(), 0);
  EXPECT_TRUE(interrupt::check().ok());
  interrupt::request(SIGINT);
  interrupt::request(SIGTERM);
  EXPECT_EQ(interrupt::requested(), SIGINT);
  EXPECT_EQ(interrupt::check().error().message(), "io error: stopped by SIGINT");
}

TEST_F(Interrupt, LeftoversAreRemovedOnlyWhileRegistered) {
  // A fresh uuid in the folder name keeps concurrent runs from sharing files.
  const fs::path dir = fs::path(testing::TempDir()) / ("leftovers-" + qv_common::uuid::new_v4_hex());
  fs::create_directories(dir);
  auto touch = [&](const char* name) {
    std::ofstream(dir / name) << "x";
    return (dir / name).string();
  };
  interrupt::Leftover kept(touch("registered"));
  interrupt::Leftover moved_from(touch("moved"));
  // Moving hands the registration on, and the file is still removed, by the new owner.
  interrupt::Leftover moved = std::move(moved_from);
  interrupt::Leftover released(touch("released"));
  // release drops the registration but keeps the file.
  released.release();
  { interrupt::Leftover gone(touch("dropped")); }
  interrupt::remove_leftovers();
  EXPECT_FALSE(fs::exists(dir / "registered"));
  EXPECT_FALSE(fs::exists(dir / "moved"));
  EXPECT_TRUE(fs::exists(dir / "released"));
  EXPECT_TRUE(fs::exists(dir / "dropped"));
  fs::remove_all(dir);
}
