// The varint reader and the block walker that cuts container files in memory.
#include <gtest/gtest.h>

#include <climits>

#include "format/avro/avro_support.h"
#include "ruzezivadev2/format/avro/reader.h"

using namespace avro_support;

namespace {

// Views the string's bytes without copying, so the span is valid only while the string lives.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A value of nullopt means read_long must refuse the bytes; end is the position the cursor must
// hold afterwards, 0 for every refused case.
struct LongCase {
  std::string bytes;
  std::optional<std::int64_t> value;
  std::size_t end;  // position afterwards
};

// Avro longs are zigzag varints: seven bits per byte, low group first, a set high bit meaning
// another byte follows, and then (n >> 1) ^ -(n & 1) maps 0, 1, 2, 3 to 0, -1, 1, -2. For example
// "\x7f" is n = 127, giving 63 ^ -1 = -64, and "\x80\x01" is 0 + 1·128 = 128, giving 64.
TEST(AvroReadLong, DecodesZigZagVarintsAndRefusesBadOnes) {
  // Ten bytes carry 70 bits, enough for every int64. "\x82\x80\x00" sums to 2 and decodes to 1
  // although its last two bytes add nothing, and "\x04\x06" stops after its first byte, 4, giving
  // 2.
  const LongCase cases[] = {
      {std::string(1, '\0'), 0, 1},
      {"\x01", -1, 1},
      {"\x02", 1, 1},
      {"\x7f", -64, 1},
      {"\x80\x01", 64, 2},
      {"\xfe\xff\xff\xff\x0f", INT32_MAX, 5},
      {"\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01", INT64_MAX, 10},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", INT64_MIN, 10},
      // A redundant continuation still ends within ten bytes.
      {std::string("\x82\x80", 2) + std::string(1, '\0'), 1, 3},
      // Only the bytes of the varint are taken.
      {"\x04\x06", 2, 1},
      // The data ends inside the varint.
      {"", std::nullopt, 0},
      {"\x80", std::nullopt, 0},
      {"\xff\xff\xff", std::nullopt, 0},
      // A tenth byte that still continues.
      {std::string(10, '\xff') + std::string(1, '\0'), std::nullopt, 0},
  };
  // Each case starts at position 0, and the refused cases expect 0 afterwards, so a varint that
  // fails must leave the cursor where it was.
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(avro::read_long(bytes_of(c.bytes), pos), c.value) << testing::PrintToString(c.bytes);
    EXPECT_EQ(pos, c.end) << testing::PrintToString(c.bytes);
  }
}

// The writer's encodings of boundary values are joined into one buffer and read back in order, so
// each read must stop exactly where its varint ends and the last one must stop at the buffer's
// size.
TEST(AvroReadLong, ReadsWhatWriteLongWrites) {
  std::string all;
  const std::int64_t values[] = {0, 1, -1, 63, -64, 64, -65, 8191, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
  for (auto v : values) all += varint(v);
  std::size_t pos = 0;
  for (auto v : values) EXPECT_EQ(avro::read_long(bytes_of(all), pos), v);
  EXPECT_EQ(pos, all.size());
}

TEST(AvroWalkBlocks, FindsEveryBlockAndEachPieceDecodesAlone) {
  const std::string head = header(kLongSchema, "null");
  const std::string blocks[] = {block(2, longs({1, 2})), block(1, longs({3})), block(0, ""),
                                block(3, longs({4, 5, 6}))};
  std::string file = head;
  for (const auto& b : blocks) file += b;

  // The blocks, the empty one included, must tile the file from the header's end to its last byte:
  // each begin equals the previous end, and end minus begin covers the whole block with its sync
  // marker.
  auto layout = avro::walk_blocks(bytes_of(file));
  ASSERT_TRUE(layout.ok()) << layout.error().message();
  EXPECT_EQ(layout->header.size, head.size());
  EXPECT_EQ(layout->header.metadata.at("avro.codec"), "null");
  EXPECT_EQ(std::string(layout->header.sync.begin(), layout->header.sync.end()), kSync);
  ASSERT_EQ(layout->blocks.size(), 4u);
  std::size_t at = head.size();
  const std::int64_t counts[] = {2, 1, 0, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(layout->blocks[i].begin, at);
    EXPECT_EQ(layout->blocks[i].end, at + blocks[i].size());
    EXPECT_EQ(layout->blocks[i].count, counts[i]);
    at = layout->blocks[i].end;
  }
  EXPECT_EQ(at, file.size());

  // The header followed by the last block is a file of its own.
  const auto& last = layout->blocks[3];
  // Splicing the header's bytes with one block's byte range gives a standalone container; decoding
  // it with batch size 100 yields one batch holding 4, 5 and 6, which shows the offsets cut
  // exactly on block edges.
  auto piece = file.substr(0, layout->header.size) + file.substr(last.begin, last.end - last.begin);
  auto stream = avro::decode_buffer(buffer(piece), 100);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  auto batches = drain(*stream->batches);
  ASSERT_TRUE(batches.ok());
  ASSERT_EQ(batches->size(), 1u);
  auto column = std::static_pointer_cast<arrow::Int64Array>((*batches)[0]->column(0));
  EXPECT_EQ(column->Value(0), 4);
  EXPECT_EQ(column->Value(2), 6);
}

// A header followed by nothing is a valid file with zero blocks.
TEST(AvroWalkBlocks, HeaderWithoutBlocks) {
  auto layout = avro::walk_blocks(bytes_of(header(kLongSchema)));
  ASSERT_TRUE(layout.ok()) << layout.error().message();
  EXPECT_TRUE(layout->blocks.empty());
}

// Each case must be refused by walk_blocks with an Other error whose message begins "avro: " and
// contains the listed text; "Obj\x01" is the valid magic, so "Obj\x02" fails on its fourth byte.
TEST(AvroWalkBlocks, RefusesBrokenStructure) {
  const std::string head = header(kLongSchema);
  const std::string good = block(1, longs({7}));
  struct Case {
    const char* what;
    std::string file;
    const char* message;
  };
  // Block numbers in messages start at 1, so a mismatch in the second block reads "after block 2";
  // "\x0e" is one byte of data whose sync marker never comes, and a lone "\x80" leaves the next
  // block's count unfinished.
  const Case cases[] = {
      {"empty", "", "file ends inside the header"},
      {"magic", "Obj\x02" + head.substr(4), "bad magic"},
      {"header cut in the metadata", head.substr(0, 20), "runs past the end"},
      {"header cut in the sync marker", head.substr(0, head.size() - 3), "file ends inside the header"},
      {"metadata count past the end", "Obj\x01" + varint(1000), "runs past the end"},
      {"metadata length negative", "Obj\x01" + varint(1) + varint(-3) + "padding", "negative"},
      {"negative count", head + varint(-1) + varint(0) + kSync, "negative record count"},
      {"negative size", head + varint(1) + varint(-1) + kSync, "negative byte size"},
      {"size past the end", head + varint(1) + varint(1000) + "x" + kSync, "runs past the end"},
      {"block without sync marker", head + varint(1) + varint(1) + "\x0e", "runs past the end"},
      {"block cut in its count", head + good + "\x80", "file ends inside the block header"},
      {"sync mismatch", head + good + block(1, longs({8}), "fedcba9876543210"), "sync marker mismatch after block 2"},
      {"varint over 10 bytes", head + std::string(11, '\xff'), "varint longer than 10 bytes"},
  };
  for (const auto& c : cases) {
    auto layout = avro::walk_blocks(bytes_of(c.file));
    ASSERT_FALSE(layout.ok()) << c.what;
    // as<T>() gives a non-null pointer only for an error of that kind; walk_blocks reports these
    // as Other, while decode_buffer reports header faults such as an empty file as Arrow errors.
    ASSERT_NE(layout.error().as<TransporterError::Other>(), nullptr) << c.what;
    // rfind from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(layout.error().message().rfind("avro: ", 0), 0u) << c.what;
    EXPECT_NE(layout.error().message().find(c.message), std::string::npos)
        << c.what << ": " << layout.error().message();
  }
}

}  // namespace
