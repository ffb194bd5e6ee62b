// Block decompression: every codec expands what its library compressed, refuses
// to expand past the limit (compression bombs) and reports damaged data.
#include <gtest/gtest.h>

#include <random>

#include <bzlib.h>
#include <lzma.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include "compression_support.h"
#include "format/avro/avro_support.h"
#include "ruzezivadev2/format/avro/codec.h"

using namespace avro_support;
using qv_zederud::Codec;

namespace {

std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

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
