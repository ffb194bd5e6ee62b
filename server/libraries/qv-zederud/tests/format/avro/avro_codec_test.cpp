// Block decompression: every codec expands what its library compressed, refuses
// to expand past the limit (compression bombs) and reports damaged data; the
// reader expands a large block as it decodes it, never whole.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <bzlib.h>
#include <lzma.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include "compression_support.h"
#include "format/avro/avro_support.h"
#include "ruzezivadev2/format/avro/codec.h"
#include "ruzezivadev2/format/avro/reader.h"

using namespace avro_support;
using qv_zederud::Codec;

namespace {

std::string snappy_block(const std::string& data) {
  std::string out;
  snappy::Compress(data.data(), data.size(), &out);
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(crc >> shift));
  return out;
}

std::string bzip2(const std::string& data) {
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  auto size = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9, 0,
                           0);
  out.resize(size);
  return out;
}

std::string xz(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t size = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size());
  out.resize(size);
  return out;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

struct CodecCase {
  const char* name;
  Codec codec;
  std::string (*compress)(const std::string&);
};

const CodecCase kCodecs[] = {{"deflate", Codec::Deflate, raw_deflate},
                             {"snappy", Codec::Snappy, snappy_block},
                             {"bzip2", Codec::Bzip, bzip2},
                             {"xz", Codec::Xz, xz},
                             {"zstandard", Codec::Zstd, zstd}};

class AvroCodec : public testing::TestWithParam<CodecCase> {};

INSTANTIATE_TEST_SUITE_P(All, AvroCodec, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

// Text that compresses, but not to nothing.
std::string csv_like() {
  std::mt19937 rng(3);
  std::string out;
  while (out.size() < 200000) out += std::to_string(rng() % 100000) + ",Lisboa," + std::to_string(rng() % 977) + "\n";
  return out;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_P(AvroCodec, ExpandsWithinTheLimitAndRefusesBombs) {
  EXPECT_EQ(avro::codec_named(GetParam().name).value(), GetParam().codec);
  // Far more output than the first guess of four times the input.
  const std::string zeros(4 << 20, '\0');
  const std::string packed = GetParam().compress(zeros);
  ASSERT_LT(packed.size() * 16, zeros.size());
  avro::BlockBuffer out;
  auto expanded = avro::decompress(GetParam().codec, bytes_of(packed), out, zeros.size());
  ASSERT_TRUE(expanded.ok()) << expanded.error().message();
  EXPECT_TRUE(text_of(*expanded) == zeros);

  // Never more memory than the limit.
  avro::BlockBuffer bounded;
  auto bomb = avro::decompress(GetParam().codec, bytes_of(packed), bounded, zeros.size() - 1);
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error().message(), "avro: block expands past the limit of 4194303 bytes");
  EXPECT_LT(bounded.size(), zeros.size());
}

TEST_P(AvroCodec, DamagedDataIsAnError) {
  const std::string text = csv_like();
  const std::string packed = GetParam().compress(text);
  avro::BlockBuffer out;
  auto round = avro::decompress(GetParam().codec, bytes_of(packed), out, 1 << 20);
  ASSERT_TRUE(round.ok()) << round.error().message();
  EXPECT_EQ(text_of(*round), text);

  const std::string cut = packed.substr(0, packed.size() / 2);
  auto truncated = avro::decompress(GetParam().codec, bytes_of(cut), out, 1 << 20);
  ASSERT_FALSE(truncated.ok());
  EXPECT_NE(truncated.error().message().find(std::string(GetParam().name) + " block cannot be decompressed"),
            std::string::npos)
      << truncated.error().message();

  std::string flipped = packed;
  flipped[flipped.size() / 2] ^= 0x5a;
  flipped[flipped.size() - 2] ^= 0x21;
  auto damaged = avro::decompress(GetParam().codec, bytes_of(flipped), out, 1 << 20);
  EXPECT_FALSE(damaged.ok() && text_of(*damaged) == text);
}

// Blocks are expanded by the decoders that decompress sources, within the same
// memory limits, whatever a block's header asks for.
TEST(AvroCodecLimits, DecoderMemoryIsBoundedAsForSources) {
  struct Case {
    Codec codec;
    std::string data;
    const char* error;  // null: expands to "hello\n"
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {Codec::Xz, compression_support::xz_with_dictionary("hello\n", 192u << 20),
       "avro: xz block cannot be decompressed: xz decoder: the stream needs 193 MiB of memory, more than the limit of "
       "128 MiB"},
      {Codec::Xz, compression_support::xz_with_dictionary("hello\n", 64u << 20), nullptr},
      {Codec::Zstd, "\x28\xb5\x2f\xfd\x00\xa0\x31\x00\x00hello\n"s,
       "avro: zstandard block cannot be decompressed: zstd decoder: the frame's window needs more than the limit of "
       "128 MiB of memory"},
  };
  for (const auto& c : cases) {
    avro::BlockBuffer out;
    auto expanded = avro::decompress(c.codec, bytes_of(c.data), out, 1 << 20);
    if (c.error == nullptr) {
      ASSERT_TRUE(expanded.ok()) << expanded.error().message();
      EXPECT_EQ(text_of(*expanded), "hello\n");
      continue;
    }
    ASSERT_FALSE(expanded.ok());
    EXPECT_EQ(expanded.error().message(), c.error);
  }
}

TEST(AvroCodecNames, UnknownCodecsAreRefused) {
  EXPECT_EQ(avro::codec_named("null").value(), Codec::None);
  for (const char* name : {"lz4", "zstd", "gzip", "none", "Deflate", ""}) {
    auto codec = avro::codec_named(name);
    ASSERT_FALSE(codec.ok());
    EXPECT_EQ(codec.error().message(), std::string("avro: unsupported codec '") + name + "'");
  }
}

TEST(AvroCodecSnappy, ChecksumMismatchIsAnError) {
  std::string packed = snappy_block("hello, hello, hello");
  packed.back() ^= 1;
  avro::BlockBuffer out;
  auto result = avro::decompress(Codec::Snappy, bytes_of(packed), out, 1 << 20);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "avro: snappy block cannot be decompressed: checksum mismatch");
}

}  // namespace

namespace {

const std::string kStringSchema = R"({"type":"record","name":"r","fields":[{"name":"s","type":"string"}]})";

// One deflate block, made without holding its expanded bytes.
class DeflatedBlock {
 public:
  DeflatedBlock() { deflateInit2(&stream_, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY); }
  ~DeflatedBlock() { deflateEnd(&stream_); }

  void add(const std::string& data, std::size_t times = 1) {
    for (std::size_t i = 0; i < times; ++i) put(data, Z_NO_FLUSH);
  }
  std::string container(const std::string& schema, std::int64_t count) {
    put("", Z_FINISH);
    return header(schema, "deflate") + block(count, packed_);
  }

 private:
  void put(const std::string& data, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    char out[1 << 16];
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out);
      stream_.avail_out = sizeof out;
      deflate(&stream_, flush);
      packed_.append(out, sizeof out - stream_.avail_out);
    } while (stream_.avail_out == 0);
  }

  z_stream stream_{};
  std::string packed_;
};

// A deflate block of `count` records of a string of `mib` MiB.
std::string strings_container(std::int64_t count, std::size_t mib) {
  DeflatedBlock block;
  for (std::int64_t i = 0; i < count; ++i) {
    block.add(varint(static_cast<std::int64_t>(mib << 20)));
    block.add(std::string(1 << 20, 'x'), mib);
  }
  return block.container(kStringSchema, count);
}

// Reads every batch, holding one at a time; the rows read, or the error.
Result<std::int64_t> read_rows(const std::string& file, std::size_t window = avro::kBlockWindow) {
  QV_TRY(auto stream, avro::decode_buffer(buffer(file), 8192, window));
  std::int64_t rows = 0;
  for (;;) {
    QV_TRY(auto batch, stream.batches->next());
    if (!batch) return rows;
    rows += batch->num_rows();
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// The peak resident memory of the process since `reset_peak_memory`.
std::int64_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) << 10;
  }
  return -1;
}

bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// A block of 480 MiB (under the 512 MiB bound) is decoded as it is expanded: the
// process holds a batch at a time and a window of the block, never the block.
TEST(AvroBlockStreaming, ALargeBlockIsNeverHeldExpandedWhole) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's quarantine and shadow memory hide the peak";
  const std::int64_t records = 60;
  const std::size_t mib = 8;
  const std::string file = strings_container(records, mib);
  ASSERT_LT(file.size(), std::size_t{4} << 20);
  if (!reset_peak_memory()) GTEST_SKIP() << "the peak memory of a process cannot be reset here";
  const std::int64_t before = peak_memory();
  auto rows = read_rows(file);
  const std::int64_t peak = peak_memory();
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(*rows, records);
  const std::int64_t block = records * static_cast<std::int64_t>(mib << 20);
  EXPECT_LT(peak - before, block / 2) << "the peak grew by " << ((peak - before) >> 20) << " MiB";
}

// The bound on a block's expanded bytes holds as the block is expanded: past
// it, the block fails with the message of a block expanded whole, after its
// first records were decoded, or at once when it claims more records than
// the bound can hold.
TEST(AvroBlockStreaming, TheBoundOfABlockIsFoundAsItIsExpanded) {
  DeflatedBlock zeros;
  zeros.add(std::string(1 << 20, '\0'), 576);
  const std::string cases[] = {strings_container(9, 64), zeros.container(kLongSchema, std::int64_t{1} << 30)};
  for (const auto& file : cases) {
    auto over = read_rows(file);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), "avro: block expands past the limit of 536870912 bytes");
  }
}

// A block of records of many sizes, damaged in its compressed data, fails with
// the codec's message wherever the window stands when the damage is reached.
TEST_P(AvroCodec, ABlockDamagedAfterItsFirstWindowFailsWithTheCodecsMessage) {
  std::mt19937 rng(11);
  std::string data;
  const std::int64_t count = 3000;
  for (std::int64_t i = 0; i < count; ++i) {
    std::string text;
    for (std::size_t n = rng() % 200; n > 0; --n) text += static_cast<char>('a' + rng() % 26);
    data += avro_string(text);
  }
  const std::string packed = GetParam().compress(data);
  const std::string cut = packed.substr(0, packed.size() / 2);
  for (std::size_t window : {std::size_t{1}, std::size_t{4096}, avro::kBlockWindow}) {
    SCOPED_TRACE("window " + std::to_string(window));
    auto whole = read_rows(header(kStringSchema, GetParam().name) + block(count, packed), window);
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    EXPECT_EQ(*whole, count);
    auto truncated = read_rows(header(kStringSchema, GetParam().name) + block(count, cut), window);
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.error().message().rfind(
                  std::string("avro: ") + GetParam().name + " block cannot be decompressed: ", 0),
              0u)
        << truncated.error().message();
  }
}

}  // namespace
