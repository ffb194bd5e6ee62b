#include "ruzezivadev2/format/block_batches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <arrow/buffer.h>
#include <arrow/io/memory.h>

namespace qv_zederud::ruzezivadev2::format {
namespace {

// Every block is a record of its own; each parse takes a while and holds a
// token, so a parse still running shows in the token's count.
TEST(BlockBatches, DroppingTheStreamWaitsForTheBlocksBeingParsed) {
  auto input = std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(std::string(8 << 20, 'x')));
  auto whole = [](const std::uint8_t*, std::size_t size, bool) -> arrow::Result<std::size_t> { return size; };
  auto blocks = std::make_shared<RecordBlocks>(input, whole, std::size_t{16} << 20, "too long");
  auto token = std::make_shared<int>(0);
  BlockParsing parsing{[token](const std::shared_ptr<arrow::Buffer>&, const BlockStart&) -> arrow::Result<Batches> {
                         std::this_thread::sleep_for(std::chrono::milliseconds(200));
                         return Batches{};
                       },
                       "block"};
  auto stream = parse_blocks(blocks, std::move(parsing));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // parses under way
  stream.reset();
  EXPECT_EQ(token.use_count(), 1) << "a parse still runs after its stream is gone";
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format
