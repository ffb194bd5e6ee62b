#include "ruzezivadev2/format/block_batches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <arrow/array/builder_primitive.h>
#include <arrow/buffer.h>
#include <arrow/io/memory.h>
#include <arrow/record_batch.h>

#include "pool_support.h"

namespace qv_zederud::ruzezivadev2::format {
namespace {

// Every block is a record of its own; each parse takes a while and holds a
// token, so a parse still running shows in the token's count.
TEST(BlockBatches, DroppingTheStreamWaitsForTheBlocksBeingParsed) {
  auto input = std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(std::string(8 << 20, 'x')));
  auto whole = [](const std::uint8_t*, std::size_t size, bool) -> arrow::Result<std::size_t> { return size; };
  auto blocks = std::make_shared<RecordBlocks>(input, whole, std::size_t{16} << 20, "too long");
  auto token = std::make_shared<int>(0);
  BlockParsing parsing{[token](const std::shared_ptr<arrow::Buffer>&, const BlockStart&) -> arrow::Result<ParsedBlock> {
                         std::this_thread::sleep_for(std::chrono::milliseconds(200));
                         return ParsedBlock{};
                       },
                       "block"};
  auto stream = parse_blocks(blocks, std::move(parsing));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // parses under way
  stream.reset();
  EXPECT_EQ(token.use_count(), 1) << "a parse still runs after its stream is gone";
}

// With every thread of the I/O pool busy, the consumer reads the blocks
// itself, keeping the parses ahead of it: every block comes once, in order.
TEST(BlockBatches, TheConsumerReadsTheBlocksWhenNoThreadIsFree) {
  constexpr std::size_t kBlocks = 40;
  auto input = std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(std::string(kBlocks << 20, 'x')));
  auto whole = [](const std::uint8_t*, std::size_t size, bool) -> arrow::Result<std::size_t> { return size; };
  auto blocks = std::make_shared<RecordBlocks>(input, whole, std::size_t{16} << 20, "too long");
  auto schema = arrow::schema({arrow::field("block", arrow::uint64())});
  BlockParsing parsing{
      [schema](const std::shared_ptr<arrow::Buffer>&, const BlockStart& start) -> arrow::Result<ParsedBlock> {
        arrow::UInt64Builder index;
        ARROW_RETURN_NOT_OK(index.Append(start.index));
        ARROW_ASSIGN_OR_RAISE(auto column, index.Finish());
        return ParsedBlock{{arrow::RecordBatch::Make(schema, 1, {column})}};
      },
      "block"};
  testing::Gate gate;
  testing::FullIoPool full(gate);
  auto stream = parse_blocks(blocks, std::move(parsing));
  std::vector<std::uint64_t> seen;
  for (;;) {
    auto batch = stream->next();
    ASSERT_TRUE(batch.ok()) << batch.error().message();
    if (!*batch) break;
    seen.push_back(std::static_pointer_cast<arrow::UInt64Array>((*batch)->column(0))->Value(0));
  }
  ASSERT_EQ(seen.size(), kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) EXPECT_EQ(seen[i], i);
}

// The blocks hold what they need of the input, so an input in memory is let
// go of once read to its end and its last block parsed, while the stream that
// read it is still there (a writer goes on with the batches).
TEST(BlockBatches, AnInputInMemoryIsFreedOnceItsBlocksAreParsed) {
  std::weak_ptr<arrow::Buffer> source;
  std::unique_ptr<BatchIterator> stream;
  {
    auto bytes = arrow::Buffer::FromString(std::string(4 << 20, 'x'));
    source = bytes;
    auto whole = [](const std::uint8_t*, std::size_t size, bool) -> arrow::Result<std::size_t> { return size; };
    auto blocks = std::make_shared<RecordBlocks>(std::make_shared<arrow::io::BufferReader>(std::move(bytes)), whole,
                                                 std::size_t{16} << 20, "too long");
    stream =
        parse_blocks(blocks, BlockParsing{[](const std::shared_ptr<arrow::Buffer>&,
                                             const BlockStart&) -> arrow::Result<ParsedBlock> { return ParsedBlock{}; },
                                          "block"});
  }
  for (;;) {
    auto batch = stream->next();
    ASSERT_TRUE(batch.ok()) << batch.error().message();
    if (!*batch) break;
  }
  EXPECT_TRUE(source.expired()) << "the input outlives its blocks";
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format
