/*
 * Tests the codec layer. It covers how a request name becomes a CodecChoice, how resolve picks a
 * Codec from that choice and a file name, and the name and extension tables. Whole-object calls
 * take and return arrow::Buffer. decompress_all first checks the declared codec's magic number and
 * reports CodecMismatch if it is wrong. Errors from the decoder after that come back as Io errors,
 * and an optional byte limit caps the output. The file calls work on paths, refuse an existing or
 * symlinked destination, leave no destination behind on failure, and create output readable and
 * writable by the owner only.
 */
#include <gtest/gtest.h>

#include <arrow/buffer.h>

#include <filesystem>

#include "compression_support.h"
#include "ruzezivadev2/codec/codec.h"

using namespace compression_support;
using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;
namespace fs = std::filesystem;

namespace {

// The choice a request name makes.
CodecChoice choice(std::string_view name) {
  // An unknown name records a test failure but still returns a default CodecChoice, so the calling
  // test keeps going.
  const auto choice = codec_choice_from_request_name(name);
  EXPECT_TRUE(choice.has_value()) << name;
  return choice.value_or(CodecChoice{});
}

// Deflate and Snappy are absent because no request or file name reaches them. The order matches
// the displays array in RequestAndDisplayNames, which is indexed in step with this one.
const Codec kAllCodecs[] = {Codec::None, Codec::Brotli, Codec::Bzip, Codec::Gzip,
                            Codec::Lz4,  Codec::Xz,     Codec::Zlib, Codec::Zstd};

std::shared_ptr<arrow::Buffer> buffer_of(std::string text) { return arrow::Buffer::FromString(std::move(text)); }

std::string text_of(const arrow::Buffer& buffer) { return buffer.ToString(); }

}  // namespace

// A null name means no choice at all and resolves to None. A named codec ignores the file name, so
// "gzip" on data.csv.xz is still Gzip. Note that "zip" maps to Zlib and "deflate" maps to Gzip.
TEST(CodecResolve, NamedCodecs) {
  const std::pair<const char*, Codec> cases[] = {
      {nullptr, Codec::None}, {"brotli", Codec::Brotli}, {"bzip", Codec::Bzip},
      {"zip", Codec::Zlib},   {"deflate", Codec::Gzip},  {"gzip", Codec::Gzip},
      {"lz4", Codec::Lz4},    {"xz", Codec::Xz},         {"zstd", Codec::Zstd},
  };
  for (const auto& [name, codec] : cases) {
    const std::optional<CodecChoice> named = name ? std::optional(choice(name)) : std::nullopt;
    // The file name only matters for auto.
    EXPECT_EQ(codec::resolve(named, "data.csv.xz"), codec);
    EXPECT_EQ(codec::resolve(named, "data.csv"), codec);
  }
}

// With "auto", only the text after the last dot counts, compared without regard to case.
// "data.CSV.GZ" gives Gzip and "x.gz.csv" gives None. "zst", "zip", "gzip" and "bz" are not
// recognised, but "Z" maps to Gzip. A name with no dot is read whole as the extension, so "gz"
// gives Gzip and "csv" gives None. A trailing dot leaves an empty extension and gives None.
TEST(CodecResolve, AutoGoesByTheLastExtension) {
  const std::pair<const char*, Codec> cases[] = {
      {"data.CSV.GZ", Codec::Gzip},   {"data.csv.zst", Codec::None}, {"gz", Codec::Gzip},
      {"archive.tar.Z", Codec::Gzip}, {"x.br", Codec::Brotli},       {"x.bz2", Codec::Bzip},
      {"x.lz4", Codec::Lz4},          {"x.xz", Codec::Xz},           {"x.zlib", Codec::Zlib},
      {"x.ZSTD", Codec::Zstd},        {"x.zip", Codec::None},        {"x.gz.csv", Codec::None},
      {".gz", Codec::Gzip},           {"data.", Codec::None},        {"", Codec::None},
      {"csv", Codec::None},           {"x.gzip", Codec::None},       {"x.bz", Codec::None},
  };
  for (const auto& [file_name, codec] : cases) {
    EXPECT_EQ(codec::resolve(choice("auto"), file_name), codec) << file_name;
  }
}

// algorithm_name gives the lowercase algorithm label and extension gives the suffix that auto
// recognises. These two can differ: Bzip has the algorithm name "bzip2" and the extension "bz2".
// None, Deflate and Snappy have no extension.
TEST(CodecTables, AlgorithmAndExtensionOfEachCodec) {
  const std::tuple<Codec, const char*, std::optional<std::string_view>> cases[] = {
      {Codec::None, "none", std::nullopt},
      {Codec::Brotli, "brotli", "br"},
      {Codec::Bzip, "bzip2", "bz2"},
      {Codec::Gzip, "gzip", "gz"},
      {Codec::Lz4, "lz4", "lz4"},
      {Codec::Xz, "xz", "xz"},
      {Codec::Zlib, "zlib", "zlib"},
      {Codec::Zstd, "zstd", "zstd"},
      // Avro's block codecs: no file name leads to them
      {Codec::Deflate, "deflate", std::nullopt},
      {Codec::Snappy, "snappy", std::nullopt},
  };
  for (const auto& [c, algorithm, ext] : cases) {
    EXPECT_EQ(algorithm_name(c), algorithm);
    EXPECT_EQ(codec::extension(c), ext);
    // Auto on the codec's own extension gives the codec back.
    if (ext) {
      // For every codec with an extension, this checks that extension and resolve agree in both
      // directions.
      EXPECT_EQ(codec::resolve(choice("auto"), "f." + std::string(*ext)), c);
    }
  }
}

TEST(CodecTables, RequestAndDisplayNames) {
  // Every request name, in the order messages and the help list them, and the
  // codec it names (none: auto); each reads back as the same choice and is
  // written as given.
  const std::pair<std::string_view, std::optional<Codec>> requests[] = {
      {"auto", std::nullopt}, {"none", Codec::None},    {"brotli", Codec::Brotli}, {"bzip", Codec::Bzip},
      {"zip", Codec::Zlib},   {"deflate", Codec::Gzip}, {"gzip", Codec::Gzip},     {"lz4", Codec::Lz4},
      {"xz", Codec::Xz},      {"zstd", Codec::Zstd},
  };
  // The sizes must match so that the index loop compares the whole list, in order.
  ASSERT_EQ(codec_request_names().size(), std::size(requests));
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    const auto& [name, codec] = requests[i];
    EXPECT_EQ(codec_request_names()[i], name);
    const auto named = codec_choice_from_request_name(name);
    ASSERT_TRUE(named.has_value()) << name;
    EXPECT_EQ(named->codec, codec) << name;
    EXPECT_EQ(request_name(*named), name);
    // Two names of one codec are two choices.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(codec_choice_from_request_name(requests[j].first), named) << name;
  }
  // Matching is case-sensitive. "None" is the display name but not a request name.
  EXPECT_EQ(codec_choice_from_request_name("None"), std::nullopt);
  // "none" names no codec, whatever the file name says
  EXPECT_EQ(codec::resolve(choice("none"), "data.csv.gz"), Codec::None);
  // The empty string names no codec and is not read as "none".
  EXPECT_EQ(codec_choice_from_request_name(""), std::nullopt);
  // Avro's block codecs are no request's to name ("deflate" is gzip)
  EXPECT_EQ(codec_choice_from_request_name("snappy"), std::nullopt);
  // "zlib" is an algorithm name but not a request name; zlib is requested as "zip".
  EXPECT_EQ(codec_choice_from_request_name("zlib"), std::nullopt);

  // Display names are capitalised and listed in the same order as kAllCodecs.
  const char* const displays[] = {"None", "Brotli", "Bzip", "Gzip", "Lz4", "Xz", "Zlib", "Zstd"};
  for (std::size_t i = 0; i < std::size(kAllCodecs); ++i) EXPECT_EQ(display_name(kAllCodecs[i]), displays[i]);
}

// The mismatch message carries the declared codec's display name and the source name passed in.
TEST(CodecDecompressAll, MagicNumberMismatchNamesCodecAndSource) {
  const auto csv = buffer_of("id,name\n1,a\n");
  const auto result = codec::decompress_all(Codec::Gzip, csv, "data.csv.gz");
  ASSERT_FALSE(result.ok());
  ASSERT_NE(result.error().as<TransporterError::CodecMismatch>(), nullptr);
  EXPECT_EQ(result.error().message(), "codec mismatch: declared Gzip, but the data is not Gzip (source data.csv.gz)");
}

// A case marked as a mismatch must fail the magic-number check with CodecMismatch and the detail
// "source src". Every other case passes the check and then fails inside the decoder with an Io
// error. No case succeeds.
TEST(CodecDecompressAll, MagicNumberChecks) {
  const std::string gzip = compress(Codec::Gzip, "x");
  const std::string zstd = compress(Codec::Zstd, "x");
  struct Case {
    Codec codec;
    std::string data;
    bool mismatch;
  };
  const Case cases[] = {
      // An empty object fails every check.
      {Codec::Bzip, "", true},
      {Codec::Gzip, "", true},
      {Codec::Xz, "", true},
      {Codec::Zstd, "", true},
      {Codec::Zlib, "", true},
      // Data of another codec.
      {Codec::Bzip, gzip, true},
      {Codec::Xz, zstd, true},
      {Codec::Zstd, gzip, true},
      {Codec::Gzip, zstd, true},
      {Codec::Bzip, "BZ", true},
      {Codec::Gzip, "\x1f", true},
      {Codec::Xz,
       std::string("\xfd"
                   "7zXZ",
                   5),
       true},
      // zlib looks only at the method nibble of the first byte.
      {Codec::Zlib, "\x79", true},
      {Codec::Zlib, gzip, true},
      {Codec::Zlib, "\x08", false},
      {Codec::Zlib, "\x78\x00", false},
      // A matching magic number with nothing valid behind it reaches the decoder.
      {Codec::Bzip, "BZh", false},
      {Codec::Gzip, "\x1f\x8b", false},
      {Codec::Zstd, std::string("\x28\xb5\x2f\xfd", 4), false},
      {Codec::Xz,
       std::string("\xfd"
                   "7zXZ\0",
                   6),
       false},
      // No magic number for brotli and lz4: empty data goes to the decoder.
      {Codec::Brotli, "", false},
      {Codec::Lz4, "", false},
  };
  for (const auto& [c, data, mismatch] : cases) {
    const auto result = codec::decompress_all(c, buffer_of(data), "src");
    ASSERT_FALSE(result.ok()) << display_name(c) << " " << data.size();
    if (mismatch) {
      const auto* error = result.error().as<TransporterError::CodecMismatch>();
      ASSERT_NE(error, nullptr) << result.error().message();
      EXPECT_EQ(error->declared, display_name(c));
      EXPECT_EQ(error->detail, "source src");
    } else {
      ASSERT_NE(result.error().as<TransporterError::Io>(), nullptr) << result.error().message();
    }
  }
}

// For None, both directions hand back the very same buffer object, as the pointer comparison
// shows, not a copy.
TEST(CodecWholeObjects, NoneHandsBackTheSameBytes) {
  const auto data = buffer_of("not compressed");
  auto decompressed = codec::decompress_all(Codec::None, data, "x");
  auto compressed = codec::compress_all(Codec::None, data);
  ASSERT_TRUE(decompressed.ok() && compressed.ok());
  EXPECT_EQ(decompressed->get(), data.get());
  EXPECT_EQ(compressed->get(), data.get());
}

// Each codec must round-trip both a mixed text-and-random payload and an empty object. For an
// empty object, compress_all must still produce data that decompress_all accepts, including
// passing any magic-number check.
TEST(CodecWholeObjects, RoundTripEveryCodec) {
  const std::string data = csv_text(300 * 1024) + random_bytes(40 * 1024);
  for (const Codec c : kAllCodecs) {
    for (const std::string& content : {data, std::string()}) {
      auto packed = codec::compress_all(c, buffer_of(content));
      ASSERT_TRUE(packed.ok()) << packed.error().message();
      auto back = codec::decompress_all(c, *packed, "f");
      ASSERT_TRUE(back.ok()) << display_name(c) << ": " << back.error().message();
      EXPECT_TRUE(text_of(**back) == content) << display_name(c);
    }
  }
}

// One MiB of zeros compresses to very little, so only the limit can stop it. The limit is
// inclusive: 1048576 bytes pass, while 1048575 fails with an io error that names the limit.
TEST(CodecWholeObjects, OutputStopsAtTheLimit) {
  const std::string zeros(1 << 20, '\0');
  for (const Codec c : kAllCodecs) {
    if (c == Codec::None) continue;  // nothing is decompressed
    auto packed = codec::compress_all(c, buffer_of(zeros));
    ASSERT_TRUE(packed.ok()) << packed.error().message();
    auto exact = codec::decompress_all(c, *packed, "f", zeros.size());
    ASSERT_TRUE(exact.ok()) << display_name(c) << ": " << exact.error().message();
    EXPECT_EQ((*exact)->size(), static_cast<std::int64_t>(zeros.size()));
    auto bounded = codec::decompress_all(c, *packed, "f", zeros.size() - 1);
    ASSERT_FALSE(bounded.ok()) << display_name(c);
    EXPECT_EQ(bounded.error().message(), "io error: decompressed object larger than the limit of 1048575 bytes");
  }
}

TEST(CodecWholeObjects, MisleadingSizeHintsDoNotMatter) {
  // A gzip trailer claims 4 GiB - 1; the real content is tiny, then a second member
  // follows whose trailer claims less than the whole.
  std::string first = compress(Codec::Gzip, csv_text(100 * 1024));
  // The last four bytes are overwritten with 0xff, and decompression must fail rather than believe
  // the claimed size.
  const std::string lie = first.substr(0, first.size() - 4) + std::string(4, '\xff');
  auto result = codec::decompress_all(Codec::Gzip, buffer_of(lie), "lie.gz");
  ASSERT_FALSE(result.ok()) << "the length check of gzip catches it";
  // Two gzip members back to back decode to both contents joined, whatever size the first member's
  // trailer claims.
  const std::string two = first + compress(Codec::Gzip, "tail");
  result = codec::decompress_all(Codec::Gzip, buffer_of(two), "two.gz");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(text_of(**result) == csv_text(100 * 1024) + "tail");
}

// decompress_within returns ok with an empty optional when the output would pass the limit, where
// decompress_all would return an error. The limit is inclusive: data.size() yields the data, while
// data.size() - 1, 64 KiB and 0 yield nothing. This holds for None as well.
TEST(CodecWholeObjects, DecompressionWithinALimitGivesUpJustPastIt) {
  // Sizes around the growth steps of the output buffer (64 KiB, then doubling).
  const std::string data = csv_text(200 * 1024);
  for (const Codec c : kAllCodecs) {
    auto packed = codec::compress_all(c, buffer_of(data));
    ASSERT_TRUE(packed.ok()) << packed.error().message();
    for (const std::size_t limit : {data.size() + 1, data.size(), data.size() - 1, std::size_t{64 * 1024},
                                    std::size_t{64 * 1024 - 1}, std::size_t{0}}) {
      auto within = codec::decompress_within(c, *packed, "f", limit);
      ASSERT_TRUE(within.ok()) << display_name(c) << ": " << within.error().message();
      // within holds a result wrapping an optional buffer pointer, which is why the data needs
      // three dereferences.
      EXPECT_EQ(within->has_value(), limit >= data.size()) << display_name(c) << " limit " << limit;
      if (*within) {
        EXPECT_TRUE(text_of(***within) == data) << display_name(c);
      }
    }
  }
}

// The magic number survives the cut, so the failure comes from the decoder as an Io error of kind
// UnexpectedEof, not CodecMismatch.
TEST(CodecWholeObjects, CorruptDataIsAnIoError) {
  std::string packed = compress(Codec::Zstd, csv_text(50 * 1024));
  packed.resize(packed.size() / 2);
  const auto result = codec::decompress_all(Codec::Zstd, buffer_of(packed), "cut.zstd");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(io_kind(result.error()), IoKind::UnexpectedEof);
}

TEST(CodecFiles, RoundTripEveryCodec) {
  TempDir dir;
  const std::string data = csv_text(600 * 1024) + random_bytes(20 * 1024);
  write_file(dir.file("plain"), data);
  for (const Codec c : kAllCodecs) {
    const std::string packed = dir.file("packed." + std::string(display_name(c)));
    const std::string back = dir.file("back." + std::string(display_name(c)));
    ASSERT_TRUE(codec::compress_file(c, dir.file("plain"), packed).ok());
    const Status unpacked = codec::decompress_file(c, packed, back);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
    EXPECT_TRUE(read_file(back) == data) << display_name(c);
    // Masking with perms::all keeps only the permission bits, which must be owner read and write
    // and nothing else.
    EXPECT_EQ(fs::status(back).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // An existing destination is refused and left as it was.
  write_file(dir.file("small"), "abc");
  EXPECT_FALSE(codec::compress_file(Codec::Gzip, dir.file("plain"), dir.file("small")).ok());
  EXPECT_EQ(read_file(dir.file("small")), "abc");
}

// Each failure is an Io error whose kind matches its cause. A missing destination directory is
// also NotFound. Where dst names the destination, that file must not exist afterwards; an empty
// dst skips this check.
TEST(CodecFiles, FailuresAreIoErrorsAndLeaveNoDestination) {
  TempDir dir;
  write_file(dir.file("plain.csv"), "id,name\n1,alpha\n2,beta\n");
  struct Case {
    Status status;
    IoKind kind;
    std::string dst;
  };
  const Case cases[] = {
      {codec::decompress_file(Codec::Gzip, dir.file("missing"), dir.file("out1")), IoKind::NotFound, "out1"},
      {codec::compress_file(Codec::Gzip, dir.file("missing"), dir.file("out2")), IoKind::NotFound, "out2"},
      {codec::compress_file(Codec::Gzip, dir.file("plain.csv"), dir.file("no/such/dir")), IoKind::NotFound, ""},
      // Staged files get no magic-number check: the decoder refuses them.
      {codec::decompress_file(Codec::Gzip, dir.file("plain.csv"), dir.file("out3")), IoKind::InvalidData, "out3"},
      {codec::decompress_file(Codec::Xz, dir.file("plain.csv"), dir.file("out4")), IoKind::InvalidData, "out4"},
  };
  for (const auto& [status, kind, dst] : cases) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(io_kind(status.error()), kind) << status.error().message();
    if (!dst.empty()) {
      EXPECT_FALSE(fs::exists(dir.file(dst))) << dst;
    }
  }
}

// The symlinked destination is refused, and nothing is written through it to the file it points
// at.
TEST(CodecFiles, ASymbolicLinkAsDestinationIsRefused) {
  TempDir dir;
  write_file(dir.file("plain"), "data");
  write_file(dir.file("victim"), "keep me");
  fs::create_symlink(dir.file("victim"), dir.file("link"));
  const Status status = codec::compress_file(Codec::Gzip, dir.file("plain"), dir.file("link"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(read_file(dir.file("victim")), "keep me");
}
