// Interoperability with the command-line tools of each format, both ways.
#include <gtest/gtest.h>

#include <cstdlib>

#include "compression_support.h"
#include "ruzezivadev2/codec/codec.h"

using namespace compression_support;
using qv_zederud::Codec;
namespace codec = qv_zederud::ruzezivadev2::codec;

namespace {

struct Tool {
  const char* label;
  const char* program;
  Codec codec;
  // Shell commands reading standard input and writing standard output, at the
  // level our encoder uses.
  const char* compress;
  const char* decompress;
  // Whether the tool decodes concatenated streams.
  bool concatenates;
};

// Python's zlib stands in for a zlib tool; it decodes one stream and insists that
// nothing follows.
const Tool kTools[] = {
    {"gzip", "gzip", Codec::Gzip, "gzip -6 -c", "gzip -d -c", true},
    {"bzip2", "bzip2", Codec::Bzip, "bzip2 -6 -c", "bzip2 -d -c", true},
    {"xz", "xz", Codec::Xz, "xz -5 -c", "xz -d -c", true},
    {"zstd", "zstd", Codec::Zstd, "zstd -3 -q -c", "zstd -d -q -c", true},
    {"lz4", "lz4", Codec::Lz4, "lz4 -q -c", "lz4 -d -q -c", true},
    {"brotli", "brotli", Codec::Brotli, "brotli -q 11 -w 22 -c", "brotli -d -c", false},
    {"zlib", "python3", Codec::Zlib,
     "python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 6))'",
     "python3 -c 'import sys, zlib; d = zlib.decompressobj(); out = d.decompress(sys.stdin.buffer.read()); "
     "assert d.eof and not d.unused_data, \"incomplete or trailing data\"; sys.stdout.buffer.write(out)'",
     false},
};

bool installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command < in > out`; true on exit status 0.
bool run(const std::string& command, const std::string& in, const std::string& out) {
  const std::string line = command + " < '" + in + "' > '" + out + "' 2>/dev/null";
  return std::system(line.c_str()) == 0;
}

class WithTool : public testing::TestWithParam<Tool> {
 protected:
  void SetUp() override {
    if (!installed(GetParam().program)) GTEST_SKIP() << GetParam().program << " is not installed";
  }
  Codec algorithm() const { return GetParam().codec; }
  // The tool's compressed form of `data`.
  std::string tool_compress(const std::string& data) {
    write_file(dir_.file("tool-in"), data);
    EXPECT_TRUE(run(GetParam().compress, dir_.file("tool-in"), dir_.file("tool-out")));
    return read_file(dir_.file("tool-out"));
  }
  // What the tool decodes from `packed`, or nothing when it refuses.
  std::optional<std::string> tool_decompress(const std::string& packed) {
    write_file(dir_.file("tool-in"), packed);
    if (!run(GetParam().decompress, dir_.file("tool-in"), dir_.file("tool-out"))) return std::nullopt;
    return read_file(dir_.file("tool-out"));
  }

  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Cli, WithTool, testing::ValuesIn(kTools),
                         [](const testing::TestParamInfo<Tool>& info) { return std::string(info.param.label); });

// Brotli at quality 11 is slow: it gets less data.
std::string sample(const Tool& tool) {
  return tool.codec == Codec::Brotli ? csv_text(120 * 1024) + random_bytes(300 * 1024)
                                     : csv_text(900 * 1024) + random_bytes(300 * 1024) + csv_text(10 * 1024, 5);
}

}  // namespace

TEST_P(WithTool, WeReadWhatTheToolWrites) {
  const std::string data = sample(GetParam());
  const std::string packed = tool_compress(data);
  write_file(dir_.file("packed"), packed);
  const auto status = codec::decompress_file(GetParam().codec, dir_.file("packed"), dir_.file("back"));
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(read_file(dir_.file("back")) == data);

  // The same, with the compressed bytes arriving one at a time.
  const std::string small = csv_text(30 * 1024, 9);
  const auto trickled = decompress(algorithm(), tool_compress(small), /*feed=*/1, /*piece=*/3);
  ASSERT_TRUE(trickled.ok()) << trickled.error().message();
  EXPECT_TRUE(*trickled == small);
}

TEST_P(WithTool, TheToolReadsWhatWeWrite) {
  const std::string data = sample(GetParam());
  write_file(dir_.file("plain"), data);
  ASSERT_TRUE(codec::compress_file(GetParam().codec, dir_.file("plain"), dir_.file("packed")).ok());
  const auto back = tool_decompress(read_file(dir_.file("packed")));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == data);
}

TEST_P(WithTool, FlushPointsAndOneByteWritesStayReadableForTheTool) {
  const std::string data = csv_text(40 * 1024, 4);
  MemoryWriter sink;
  {
    CompressingWriter writer(sink, algorithm());
    for (std::size_t at = 0; at < data.size(); ++at) {
      ASSERT_TRUE(writer.write(data.data() + at, 1).ok());
      if (at % 9000 == 0) {
        ASSERT_TRUE(writer.flush().ok());
      }
    }
    ASSERT_TRUE(writer.flush().ok());
    ASSERT_TRUE(writer.shutdown().ok());
  }
  const auto back = tool_decompress(sink.take());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == data);
}

TEST_P(WithTool, EmptyInputBothWays) {
  const auto ours = decompress(algorithm(), tool_compress(""));
  ASSERT_TRUE(ours.ok()) << ours.error().message();
  EXPECT_EQ(*ours, "");
  const auto theirs = tool_decompress(compress(algorithm(), ""));
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(*theirs, "");
}

// Streams one after another: we decode all of them, as the tools that know
// concatenation do; brotli's format has no such thing, and both sides refuse it.
TEST_P(WithTool, ConcatenatedStreams) {
  const std::string a = csv_text(50 * 1024, 1), b = csv_text(20 * 1024, 2);
  const std::string theirs = tool_compress(a) + tool_compress(b);
  const auto ours = decompress(algorithm(), theirs);
  if (GetParam().codec == Codec::Brotli) {
    ASSERT_FALSE(ours.ok());
    EXPECT_EQ(io_kind(ours.error()), IoKind::InvalidData);
  } else {
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    EXPECT_TRUE(*ours == a + b);
  }

  const auto back = tool_decompress(compress(algorithm(), a) + compress(algorithm(), b));
  if (GetParam().concatenates) {
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == a + b);
  } else {
    EXPECT_FALSE(back.has_value() && *back == a + b);
  }
}

// Zstandard compresses a long stream in jobs of several MiB on worker threads
// that streams compressing at once share: each result must still be one
// checksummed frame that the tool and our reader decode, also with a flush
// point between jobs, whether the stream got workers or found none left.
TEST(ZstdWorkers, ManyJobsMakeOneChecksummedFrame) {
  if (!installed("zstd")) GTEST_SKIP() << "zstd is not installed";
  std::string data;
  for (std::uint32_t seed = 1; data.size() < 40u << 20; ++seed) {
    data += csv_text(3u << 20, seed) + random_bytes(1u << 20, seed);
  }
  TempDir dir;
  MemoryWriter sinks[2];
  {
    CompressingWriter first(sinks[0], Codec::Zstd), second(sinks[1], Codec::Zstd);
    const std::size_t piece = 1u << 20;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      for (CompressingWriter* writer : {&first, &second}) {
        ASSERT_TRUE(writer->write(data.data() + at, std::min(piece, data.size() - at)).ok());
        if (at == 17 * piece) {
          ASSERT_TRUE(writer->flush().ok());
        }
      }
    }
    ASSERT_TRUE(first.shutdown().ok());
    ASSERT_TRUE(second.shutdown().ok());
  }
  for (MemoryWriter& sink : sinks) {
    const std::string packed = sink.take();
    write_file(dir.file("packed.zst"), packed);
    ASSERT_TRUE(run("zstd -d -q -c", dir.file("packed.zst"), dir.file("back")));
    EXPECT_TRUE(read_file(dir.file("back")) == data);
    const std::string list = "zstd -l -v '" + dir.file("packed.zst") + "' > '" + dir.file("listing") + "' 2>&1";
    ASSERT_EQ(std::system(list.c_str()), 0);
    const std::string listing = read_file(dir.file("listing"));
    EXPECT_NE(listing.find("Zstandard Frames: 1\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Check: XXH64"), std::string::npos) << listing;

    const auto ours = decompress(Codec::Zstd, packed);
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    EXPECT_TRUE(*ours == data);
  }
}
