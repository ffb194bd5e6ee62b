/*
 * Tests the streaming codecs behind CompressingWriter and DecompressingReader through the
 * compression_support helpers, once per real algorithm and in targeted cases. Data is compressed
 * whole or in slivers and decoded with limited input feeds and read sizes. The tests pin the rules
 * the codecs keep: output independent of input chunking, truncation reported as UnexpectedEof and
 * foreign bytes as InvalidData, failures that repeat without reading more, concatenated members
 * decoded in turn, and bounded decoder memory. The writer tests check which of flush, shutdown and
 * abort reach the inner writer.
 */
#include <gtest/gtest.h>
#include <snappy.h>
#include <zlib.h>

#include <cstdlib>
#include <set>

#include "compression_support.h"

using namespace compression_support;
using qv_zederud::algorithm_name;

namespace {

// Counts the reads that reach the reader it wraps.
class CountingReader final : public ByteReader {
 public:
  // Takes ownership of the wrapped reader; reads counts every call that passes through, whether or
  // not it succeeds.
  explicit CountingReader(std::unique_ptr<ByteReader> inner) : inner_(std::move(inner)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    ++reads;
    return inner_->read(buffer, size);
  }
  int reads = 0;

 private:
  std::unique_ptr<ByteReader> inner_;
};

// Names each parameterized instance after its codec, so failures show the algorithm instead of an
// index.
std::string label(const testing::TestParamInfo<Codec>& info) { return std::string(algorithm_name(info.param)); }

}  // namespace

TEST(CompressionMaps, EveryExtensionLeadsBackToItsCodec) {
  std::set<std::string_view> seen;
  // Every non-empty extension must be unique across codec_rows and map back to its own row's
  // codec; eight distinct ones exist, and gz and z lead to the same codec.
  for (const qv_zederud::CodecRow& row : qv_zederud::codec_rows()) {
    for (const std::string_view extension : row.extensions) {
      if (extension.empty()) continue;
      EXPECT_TRUE(seen.insert(extension).second) << "two codecs claim ." << extension;
      EXPECT_EQ(qv_zederud::codec_from_extension(extension), row.codec) << extension;
    }
  }
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(qv_zederud::codec_from_extension("gz"), qv_zederud::codec_from_extension("z"));
  EXPECT_FALSE(qv_zederud::codec_from_extension("zst").has_value());
  EXPECT_FALSE(qv_zederud::codec_from_extension("GZ").has_value()) << "callers lower the case first";
}

TEST(CompressionPassThrough, NoneCopiesBytesAndForwardsEveryCall) {
  RecordingWriter inner;
  {
    // With Codec::None, each write, flush and shutdown goes straight through: one flush and one
    // shutdown reach the inner writer, and no abort.
    CompressingWriter writer(inner, Codec::None);
    ASSERT_TRUE(writer.write("abc", 3).ok());
    ASSERT_TRUE(writer.flush().ok());
    ASSERT_TRUE(writer.write("def", 3).ok());
    ASSERT_TRUE(writer.shutdown().ok());
  }
  EXPECT_EQ(inner.bytes, "abcdef");
  EXPECT_EQ(inner.flushes, 1);
  EXPECT_EQ(inner.shutdowns, 1);
  EXPECT_EQ(inner.aborts, 0);

  // Decoding None returns the bytes unchanged, even one byte at a time.
  const auto back = decompress(Codec::None, "plain bytes", 1, 1);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "plain bytes");
}

class EachAlgorithm : public testing::TestWithParam<Codec> {};
INSTANTIATE_TEST_SUITE_P(Compression, EachAlgorithm, testing::ValuesIn(real_algorithms()), label);

TEST_P(EachAlgorithm, RoundTripsLargeMixedData) {
  // More than the writer's buffer on both sides, with an incompressible stretch.
  const std::string data = csv_text(400 * 1024) + random_bytes(300 * 1024) + csv_text(50 * 1024, 3);
  // 400 + 300 + 50 KiB make 750 KiB, and the packed form must still be smaller even though 300 KiB
  // of it is random.
  const std::string packed = compress(GetParam(), data);
  EXPECT_LT(packed.size(), data.size());
  const auto back = decompress(GetParam(), packed);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(*back == data);
}

TEST_P(EachAlgorithm, RoundTripsInOneByteSlivers) {
  const std::string data = csv_text(20 * 1024);
  // The third argument cuts the input into one-byte writes, and the result is compared byte for
  // byte with a single-write compression.
  const std::string packed = compress(GetParam(), data, 1);
  EXPECT_EQ(packed, compress(GetParam(), data)) << "the output must not depend on how input is cut";
  const auto back = decompress(GetParam(), packed, /*feed=*/1, /*piece=*/1);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(*back == data);
  // SIZE_MAX offers the whole input at once, while each read still asks for one byte.
  const auto slow_reads = decompress(GetParam(), packed, SIZE_MAX, 1);
  ASSERT_TRUE(slow_reads.ok()) << slow_reads.error().message();
  EXPECT_TRUE(*slow_reads == data);
}

TEST_P(EachAlgorithm, EmptyInputMakesAStreamThatDecodesToNothing) {
  const std::string packed = compress(GetParam(), "");
  EXPECT_FALSE(packed.empty()) << "header and trailer are still written";
  const auto back = decompress(GetParam(), packed);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, "");
}

TEST_P(EachAlgorithm, NoBytesAtAllAreATruncatedStream) {
  const auto back = decompress(GetParam(), "");
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(io_kind(back.error()), IoKind::UnexpectedEof) << back.error().message();
}

TEST_P(EachAlgorithm, FlushMakesEverythingSoFarDecodable) {
  RecordingWriter inner;
  CompressingWriter writer(inner, GetParam());
  const std::string first = csv_text(3000);
  ASSERT_TRUE(writer.write(first.data(), first.size()).ok());
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(inner.flushes, 1);

  // What reached the inner writer decodes to the first part; the stream goes on.
  DecompressingReader partial(std::string_view(inner.bytes), GetParam());
  // Ten bytes of room beyond the first part, so any extra output would show up in got.
  std::string got(first.size() + 10, '\0');
  std::size_t have = 0;
  // The loop below stops at the first error or at a zero-byte read, leaving that last result in n
  // for the checks that follow.
  Result<std::size_t> n = std::size_t{0};
  while ((n = partial.read(got.data() + have, got.size() - have)).ok() && *n > 0) have += *n;
  EXPECT_EQ(got.substr(0, have), first);
  if (GetParam() == Codec::Bzip) {
    EXPECT_TRUE(n.ok()) << "a bzip2 flush closes the stream; the next data opens another";
  } else {
    // The other codecs still lack their trailer at this point, so the partial decode ends in
    // UnexpectedEof.
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(io_kind(n.error()), IoKind::UnexpectedEof);
  }

  const std::string second = "tail after the flush point\n";
  ASSERT_TRUE(writer.write(second.data(), second.size()).ok());
  ASSERT_TRUE(writer.flush().ok());
  ASSERT_TRUE(writer.flush().ok()) << "a flush with nothing new is harmless";
  ASSERT_TRUE(writer.shutdown().ok());
  // After shutdown the whole output, which for bzip2 is two streams in a row, decodes to both
  // parts.
  const auto whole = decompress(GetParam(), inner.bytes);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(*whole, first + second);
}

TEST_P(EachAlgorithm, TruncatedStreamsFailAsUnexpectedEnd) {
  const std::string packed = compress(GetParam(), csv_text(100 * 1024) + random_bytes(1000));
  // From one byte up to all but the last, every cut must be reported as UnexpectedEof, never as
  // InvalidData.
  for (const std::size_t keep : {std::size_t{1}, std::size_t{4}, packed.size() / 2, packed.size() - 1}) {
    const auto back = decompress(GetParam(), packed.substr(0, keep));
    ASSERT_FALSE(back.ok()) << "kept " << keep << " of " << packed.size();
    EXPECT_EQ(io_kind(back.error()), IoKind::UnexpectedEof) << keep << ": " << back.error().message();
  }
}

TEST_P(EachAlgorithm, DataInAnotherFormatIsInvalid) {
  const std::string plain = "id,name\n1,this is plain text and no compressed stream at all\n";
  // Codec::None leaves the bytes unchanged, so both rows carry the same plain text, and each
  // decoder must refuse it as InvalidData.
  for (const auto& data : {plain, compress(Codec::None, plain)}) {
    const auto back = decompress(GetParam(), data);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(io_kind(back.error()), IoKind::InvalidData) << back.error().message();
  }
}

// A decoder that failed is never called again (libbz2 smashes its stack when
// it is): every later read answers the same error and reads no more input.
TEST_P(EachAlgorithm, AFailureIsFinal) {
  const std::string packed = compress(GetParam(), csv_text(64 * 1024));
  const std::string plain = csv_text(32 * 1024);
  struct Case {
    const char* what;
    std::string data;
  };
  // XORs the 16 bytes starting at the given offset with 0x5a, changing each of them.
  auto flipped = [&](std::size_t at) {
    std::string broken = packed;
    for (std::size_t i = at; i < at + 16; ++i) broken[i] = static_cast<char>(broken[i] ^ 0x5a);
    return broken;
  };
  const Case cases[] = {
      {"another format", plain},
      {"cut short", packed.substr(0, packed.size() / 2)},
      {"damaged past its start", packed.substr(0, 64) + plain},
      {"damaged a third in", flipped(packed.size() / 3)},
      {"damaged half-way", flipped(packed.size() / 2)},
  };
  for (const auto& c : cases) {
    auto* source = new TrickleReader(c.data, 700);
    // The decoder owns the counting reader, which owns the source; the raw pointer is kept only to
    // read counted->reads afterwards.
    CountingReader* counted = new CountingReader(std::unique_ptr<ByteReader>(source));
    DecompressingReader reader(std::unique_ptr<ByteReader>(counted), GetParam());
    std::string buffer(4096, '\0');
    Result<std::size_t> first = std::size_t{0};
    do {
      first = reader.read(buffer.data(), buffer.size());
    } while (first.ok() && *first > 0);
    if (first.ok()) {  // lz4 and brotli may decode damage to other bytes without noticing
      EXPECT_TRUE(GetParam() == Codec::Lz4 || GetParam() == Codec::Brotli) << c.what;
      continue;
    }
    // The read count at the first failure; three more reads must give the same message and must
    // not reach the source again.
    const int reads = counted->reads;
    for (int again = 0; again < 3; ++again) {
      const auto later = reader.read(buffer.data(), buffer.size());
      ASSERT_FALSE(later.ok()) << c.what;
      EXPECT_EQ(later.error().message(), first.error().message()) << c.what;
    }
    EXPECT_EQ(counted->reads, reads) << c.what;
  }
}

TEST_P(EachAlgorithm, BytesAfterTheStreamThatStartNoNewStreamAreInvalid) {
  const std::string packed = compress(GetParam(), csv_text(5000)) + "garbage after the end";
  const auto back = decompress(GetParam(), packed);
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(io_kind(back.error()), IoKind::InvalidData) << back.error().message();
}

// Concatenated streams decode to the concatenated data, as the command-line tools
// do, except for brotli, whose format has no way to mark a second stream.
TEST_P(EachAlgorithm, ConcatenatedStreams) {
  const std::string a = csv_text(70 * 1024, 1), b = "second member\n", c = csv_text(300 * 1024, 2);
  // An empty member sits between b and c, so a member that decodes to nothing must not end the
  // sequence.
  const std::string packed =
      compress(GetParam(), a) + compress(GetParam(), b) + compress(GetParam(), "") + compress(GetParam(), c);
  // A feed of 7 bytes lets member boundaries fall inside a chunk of input rather than only at its
  // edges.
  for (const std::size_t feed : {SIZE_MAX, std::size_t{7}}) {
    const auto back = decompress(GetParam(), packed, feed);
    if (GetParam() == Codec::Brotli) {
      ASSERT_FALSE(back.ok());
      EXPECT_EQ(io_kind(back.error()), IoKind::InvalidData) << back.error().message();
    } else {
      ASSERT_TRUE(back.ok()) << back.error().message();
      EXPECT_TRUE(*back == a + b + c);
    }
  }
}

// Brotli and lz4 frames (default preferences) carry no checksum, so a flipped byte
// may decode to other bytes there; every other format must notice.
class ChecksummedAlgorithm : public testing::TestWithParam<Codec> {};
INSTANTIATE_TEST_SUITE_P(Compression, ChecksummedAlgorithm,
                         testing::Values(Codec::Bzip, Codec::Gzip, Codec::Xz, Codec::Zlib, Codec::Zstd), label);

TEST_P(ChecksummedAlgorithm, FlippedBytesNeverPassSilently) {
  const std::string data = csv_text(200 * 1024);
  const std::string packed = compress(GetParam(), data);
  // Positions run from near the start to five bytes before the end, and XOR with 0x55 always
  // changes the byte.
  for (const std::size_t at : {std::size_t{12}, packed.size() / 3, packed.size() / 2, packed.size() - 5}) {
    std::string broken = packed;
    broken[at] = static_cast<char>(broken[at] ^ 0x55);
    const auto back = decompress(GetParam(), broken);
    ASSERT_FALSE(back.ok()) << "flipped byte " << at;
    // A flip can also make the stream look longer than it is.
    const IoKind kind = io_kind(back.error());
    EXPECT_TRUE(kind == IoKind::InvalidData || kind == IoKind::UnexpectedEof) << at << ": " << back.error().message();
  }
}

// Random damage: a checksummed format either decodes the original (the byte was
// in a field such as the gzip timestamp) or fails; the others may decode to other
// bytes, but must end in either way too, never crash or hang.
TEST_P(EachAlgorithm, RandomDamageEndsInTheOriginalOrAnError) {
  const std::string data = csv_text(16 * 1024) + random_bytes(512);
  const std::string packed = compress(GetParam(), data);
  // Only formats with checks must give back the original whenever they succeed.
  const bool checksummed = GetParam() != Codec::Brotli && GetParam() != Codec::Lz4;
  // A fixed seed makes the 300 rounds the same on every run.
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    std::string broken = packed;
    // Rounds cycle through flipping one byte, truncating, and inserting bytes.
    const int kind = round % 3;
    // 1 + rng() % 255 is never zero, so the chosen byte always changes; truncation keeps fewer
    // bytes than before, and insertion adds 1 to 8 copies of one byte.
    if (kind == 0) broken[rng() % broken.size()] ^= static_cast<char>(1 + rng() % 255);
    if (kind == 1) broken.resize(rng() % broken.size());
    if (kind == 2) broken.insert(rng() % broken.size(), 1 + rng() % 8, static_cast<char>(rng()));
    // The feed size, 1 to 4096 bytes, varies per round, so damage meets different chunk
    // boundaries.
    const auto back = decompress(GetParam(), broken, 1 + rng() % 4096);
    if (back.ok()) {
      if (checksummed) {
        EXPECT_TRUE(*back == data) << "round " << round << " decoded to other bytes";
      }
    } else {
      const IoKind io = io_kind(back.error());
      EXPECT_TRUE(io == IoKind::InvalidData || io == IoKind::UnexpectedEof) << back.error().message();
    }
  }
}

TEST_P(EachAlgorithm, DroppedWriterAbortsItsInnerWriter) {
  RecordingWriter inner;
  {
    CompressingWriter writer(inner, GetParam());
    ASSERT_TRUE(writer.write("data", 4).ok());
  }
  // Leaving scope without shutdown aborts the inner writer once and never shuts it down.
  EXPECT_EQ(inner.aborts, 1);
  EXPECT_EQ(inner.shutdowns, 0);
}

TEST_P(EachAlgorithm, AFailedInnerWriteEndsTheWriter) {
  RecordingWriter inner;
  inner.fail_writes = true;
  CompressingWriter writer(inner, GetParam());
  // 600 KiB of random bytes do not shrink, so output reaches the failing inner writer during write
  // or, if the writer buffered it all, during shutdown.
  const std::string data = random_bytes(600 * 1024);
  Status status = writer.write(data.data(), data.size());
  if (status.ok()) status = writer.shutdown();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(io_kind(status.error()), IoKind::BrokenPipe);
  // Once an inner write has failed, later writes and shutdown fail too, and the inner shutdown is
  // never called.
  EXPECT_FALSE(writer.write("x", 1).ok());
  EXPECT_FALSE(writer.shutdown().ok());
  EXPECT_EQ(inner.shutdowns, 0);
}

TEST(CompressingWriter, ShutdownIsFinal) {
  RecordingWriter inner;
  CompressingWriter writer(inner, Codec::Gzip);
  ASSERT_TRUE(writer.write("abc", 3).ok());
  ASSERT_TRUE(writer.shutdown().ok());
  EXPECT_EQ(inner.shutdowns, 1);
  // A write after shutdown fails as InvalidInput, and an abort afterwards does not reach the inner
  // writer.
  const Status again = writer.write("more", 4);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(io_kind(again.error()), IoKind::InvalidInput);
  writer.abort();
  EXPECT_EQ(inner.aborts, 0) << "a finished stream stays published";
}

TEST(DecompressingReader, GzipPaddingOfZeroBytesIsAccepted) {
  // tar pads its output with zero blocks; gzip and its readers skip them.
  const std::string packed = compress(Codec::Gzip, "payload") + std::string(1024, '\0');
  // 1024 zero bytes follow the stream and are fed 100 at a time, so the padding arrives across
  // several reads.
  const auto back = decompress(Codec::Gzip, packed, 100);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, "payload");
  const auto zlib = decompress(Codec::Zlib, compress(Codec::Zlib, "p") + '\0');
  EXPECT_FALSE(zlib.ok()) << "only gzip has that convention";
}

TEST(DecompressingReader, MessagesNameTheDecoder) {
  const auto back = decompress(Codec::Gzip, "not gzip at all");
  ASSERT_FALSE(back.ok());
  // Messages have the form "io error: <codec> decoder: <detail>".
  EXPECT_EQ(back.error().message(), "io error: gzip decoder: incorrect header check");
  const auto cut = decompress(Codec::Zstd, compress(Codec::Zstd, "abc").substr(0, 6));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "io error: zstd decoder: unexpected end of compressed data");
}

// Avro's block codecs, whose data comes from their libraries as Avro's writers
// make it: decoded whole or in slivers, read at once or a few bytes at a time.
TEST(DecompressingReader, AvroBlockCodecsDecodeHoweverTheBytesArrive) {
  const std::string text = csv_text(300 * 1024);
  // This four-argument compress is zlib's own, producing a zlib stream with its header and
  // Adler-32 trailer; compressBound gives enough room for it.
  std::string zlib(compressBound(static_cast<uLong>(text.size())), '\0');
  uLongf zlib_size = zlib.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlib.data()), &zlib_size, reinterpret_cast<const Bytef*>(text.data()),
                     static_cast<uLong>(text.size())),
            Z_OK);
  // As fastavro writes it: zlib's output without its header and its last byte,
  // three bytes of the checksum left after the raw stream.
  const std::string deflate = zlib.substr(2, zlib_size - 3);
  std::string snappy;
  snappy::Compress(text.data(), text.size(), &snappy);
  // Each codec is decoded with the whole input offered at once and large or 7-byte reads, then
  // with 1-byte feeds and 7-byte reads.
  for (const auto& [codec, packed] : {std::pair{Codec::Deflate, deflate}, std::pair{Codec::Snappy, snappy}}) {
    for (const auto& [feed, piece] : {std::pair<std::size_t, std::size_t>{SIZE_MAX, 1 << 20}, {SIZE_MAX, 7}, {1, 7}}) {
      const auto back = decompress(codec, packed, feed, piece);
      ASSERT_TRUE(back.ok()) << algorithm_name(codec) << ": " << back.error().message();
      EXPECT_TRUE(*back == text) << algorithm_name(codec) << ", feed " << feed << ", piece " << piece;
    }
    // Half of either packed form must not decode successfully.
    const auto cut = decompress(codec, packed.substr(0, packed.size() / 2), 1000, 7);
    EXPECT_FALSE(cut.ok()) << algorithm_name(codec);
  }
}

// A stream's header cannot make a decoder take more than its memory budget.
TEST(DecompressingReader, DecoderMemoryIsBounded) {
  struct Case {
    const char* what;
    Codec algorithm;
    std::string data;
    const char* error;  // null: decodes to "hello\n"
  };
  using namespace std::string_literals;
  // As the messages state, the limits are 128 MiB for xz, zstd and snappy and 16 MiB for brotli;
  // the 64 MiB xz row shows the limit still admits xz -9.
  const Case cases[] = {
      {"xz, 1 GiB dictionary", Codec::Xz, xz_with_dictionary("hello\n", 1u << 30),
       "io error: xz decoder: the stream needs 1025 MiB of memory, more than the limit of 128 MiB"},
      {"xz, 64 MiB dictionary (xz -9)", Codec::Xz, xz_with_dictionary("hello\n", 64u << 20), nullptr},
      // frame header, window descriptor 2^30 or 2^27, then one raw last block of 6 bytes
      {"zstd, 1 GiB window", Codec::Zstd, "\x28\xb5\x2f\xfd\x00\xa0\x31\x00\x00hello\n"s,
       "io error: zstd decoder: the frame's window needs more than the limit of 128 MiB of memory"},
      {"zstd, 128 MiB window", Codec::Zstd, "\x28\xb5\x2f\xfd\x00\x88\x31\x00\x00hello\n"s, nullptr},
      // `brotli --large_window=30` of "hello\n"
      {"brotli, large window", Codec::Brotli, "\x11\x1e\x0a\x00\x02hello\n\x03"s,
       "io error: brotli decoder: the stream's window needs more than the limit of 16 MiB of memory"},
      // A snappy block is decoded whole: into a buffer of the decoder's own when
      // it is read in pieces. Its length, 200 MiB, then a literal of 6 bytes.
      {"snappy, 200 MiB read in pieces", Codec::Snappy, "\x80\x80\x80\x64\x14hello\n"s,
       "io error: snappy decoder: the block needs 200 MiB of memory, more than the limit of 128 MiB"},
      {"snappy, 6 bytes", Codec::Snappy, "\x06\x14hello\n"s, nullptr},
  };
  // Rows with a null error must decode to "hello\n"; the rest must fail with the exact message and
  // with IoKind::InvalidData.
  for (const auto& c : cases) {
    const auto back = decompress(c.algorithm, c.data);
    if (c.error == nullptr) {
      ASSERT_TRUE(back.ok()) << c.what << ": " << back.error().message();
      EXPECT_EQ(*back, "hello\n") << c.what;
      continue;
    }
    ASSERT_FALSE(back.ok()) << c.what;
    EXPECT_EQ(back.error().message(), c.error) << c.what;
    EXPECT_EQ(io_kind(back.error()), IoKind::InvalidData) << c.what;
  }
}
