/*
 * A constant table with one row per Codec holds each codec's request, display, algorithm and Avro
 * names, its file extensions, a magic-number test, a reader for the size the data states, and its
 * coder factories. Rows sit in enum order, which a static_assert checks, so codec_row indexes the
 * table directly while the name and extension lookups scan it and take the first match. The
 * request names are gathered at compile time into one array led by "auto" and checked for
 * duplicates. A CodecChoice keeps the index of the request slot that matched, so request_name
 * gives back the spelling that was parsed.
 */
#include "qv_zederud/codecs.h"

#include <snappy.h>
#include <zstd.h>

namespace qv_zederud {
namespace {

using namespace std::string_view_literals;

// ISIZE, the last member's size modulo 2^32, little-endian.
std::optional<std::uint64_t> gzip_stated_size(std::string_view data) {
  // A gzip member has a ten-byte header and an eight-byte trailer, so shorter data has no ISIZE to
  // read.
  if (data.size() < 18) return std::nullopt;
  const auto* tail = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
  // Trailer bytes 10 27 00 00 (hex) give 0x2710 = 10000.
  return std::uint64_t{tail[0]} | std::uint64_t{tail[1]} << 8 | std::uint64_t{tail[2]} << 16 |
         std::uint64_t{tail[3]} << 24;
}

// The first frame's content size, when its header has one.
std::optional<std::uint64_t> zstd_stated_size(std::string_view data) {
  const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
  // A frame whose header leaves the size out and data that is not a frame both give no hint.
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  return size;
}

// The length that starts a snappy block.
std::optional<std::uint64_t> snappy_stated_size(std::string_view data) {
  std::size_t size = 0;
  // Reads the length prefix of the block; a malformed prefix gives no hint.
  if (!snappy::GetUncompressedLength(data.data(), data.size(), &size)) return std::nullopt;
  return size;
}

// The zlib test reads the low four bits of the first byte: 0x78 has 8 there and passes. The
// request name "deflate" belongs to Gzip, while the Deflate row is reached only through its Avro
// name.
constexpr CodecRow kCodecs[] = {
    {Codec::None, "none", "None", {"none"}, "null", {}, nullptr, nullptr, nullptr, nullptr},
    {Codec::Brotli,
     "brotli",
     "Brotli",
     {"brotli"},
     {},
     {"br"},
     nullptr,
     nullptr,
     new_brotli_decoder,
     new_brotli_encoder},
    {Codec::Bzip,
     "bzip2",
     "Bzip",
     {"bzip"},
     "bzip2",
     {"bz2"},
     [](std::string_view data) { return data.starts_with("BZh"sv); },
     nullptr,
     new_bzip2_decoder,
     new_bzip2_encoder},
    // zlib has no magic number; its header's compression method is 8 (deflate).
    {Codec::Zlib,
     "zlib",
     "Zlib",
     {"zip"},
     {},
     {"zlib"},
     [](std::string_view data) { return !data.empty() && (static_cast<unsigned char>(data[0]) & 0x0f) == 8; },
     nullptr,
     new_zlib_decoder,
     new_zlib_encoder},
    {Codec::Gzip,
     "gzip",
     "Gzip",
     {"deflate", "gzip"},
     {},
     {"gz", "z"},
     [](std::string_view data) { return data.starts_with("\x1f\x8b"sv); },
     gzip_stated_size,
     new_gzip_decoder,
     new_gzip_encoder},
    {Codec::Lz4, "lz4", "Lz4", {"lz4"}, {}, {"lz4"}, nullptr, nullptr, new_lz4_decoder, new_lz4_encoder},
    {Codec::Xz,
     "xz",
     "Xz",
     {"xz"},
     "xz",
     {"xz"},
     [](std::string_view data) { return data.starts_with("\xfd\x37\x7a\x58\x5a\x00"sv); },
     nullptr,
     new_xz_decoder,
     new_xz_encoder},
    {Codec::Zstd,
     "zstd",
     "Zstd",
     {"zstd"},
     "zstandard",
     {"zstd"},
     [](std::string_view data) { return data.starts_with("\x28\xb5\x2f\xfd"sv); },
     zstd_stated_size,
     new_zstd_decoder,
     new_zstd_encoder},
    // Avro's block codecs alone: no request names them and no file name leads to
    // them ("deflate" in a request is gzip), and nothing writes them.
    {Codec::Deflate, "deflate", "Deflate", {}, "deflate", {}, nullptr, nullptr, new_deflate_decoder, nullptr},
    // Avro follows each block with the CRC32 of its data, which the Avro reader checks.
    {Codec::Snappy, "snappy", "Snappy", {}, "snappy", {}, nullptr, snappy_stated_size, new_snappy_decoder, nullptr},
};

// Row i must hold Codec i; a row out of place stops compilation instead of making codec_row return
// the wrong row.
constexpr bool in_codec_order() {
  for (std::size_t i = 0; i < std::size(kCodecs); ++i)
    if (kCodecs[i].codec != static_cast<Codec>(i)) return false;
  return true;
}
static_assert(in_codec_order());

constexpr std::string_view kAuto = "auto";

// "auto" and every name of the rows.
constexpr std::size_t kRequestCount = [] {
  // It starts at 1 for "auto" and skips empty slots. The rows give 9 names (Gzip has two, Deflate
  // and Snappy none), so the count is 10.
  std::size_t count = 1;
  for (const CodecRow& row : kCodecs)
    for (const std::string_view& name : row.requests) count += name.empty() ? 0 : 1;
  return count;
}();

// Fills in table order after "auto"; it writes exactly kRequestCount names, so `i` ends at the
// array's size.
constexpr auto kRequestNames = [] {
  std::array<std::string_view, kRequestCount> names{};
  std::size_t i = 0;
  names[i++] = kAuto;
  for (const CodecRow& row : kCodecs)
    for (const std::string_view& name : row.requests)
      if (!name.empty()) names[i++] = name;
  return names;
}();

// No two choices share a name, and no row calls itself "auto".
constexpr bool request_names_unique() {
  // The quadratic check runs at compile time and includes "auto" at index 0, so a row named "auto"
  // fails too.
  for (std::size_t i = 0; i < kRequestNames.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (kRequestNames[i] == kRequestNames[j]) return false;
  return true;
}
static_assert(request_names_unique());

}  // namespace

std::span<const CodecRow> codec_rows() { return kCodecs; }

const CodecRow& codec_row(Codec codec) { return kCodecs[static_cast<std::size_t>(codec)]; }

std::optional<Codec> codec_from_extension(std::string_view extension) {
  for (const CodecRow& row : kCodecs)
    for (std::string_view own : row.extensions)
      if (!own.empty() && own == extension) return row.codec;
  return std::nullopt;
}

// None's Avro name is "null", so "null" maps to Codec::None; rows with no Avro name are skipped.
std::optional<Codec> codec_from_avro_name(std::string_view name) {
  for (const CodecRow& row : kCodecs)
    if (!row.avro.empty() && row.avro == name) return row.codec;
  return std::nullopt;
}

std::string_view display_name(Codec codec) { return codec_row(codec).display; }

std::string_view algorithm_name(Codec codec) { return codec_row(codec).algorithm_name; }

std::string_view request_name(CodecChoice choice) {
  // With no codec it gives "auto"; otherwise it gives the row's slot at `spelling`, so {Gzip, 0}
  // gives "deflate" and {Gzip, 1} gives "gzip".
  return choice.codec ? codec_row(*choice.codec).requests[choice.spelling] : kAuto;
}

// "deflate" gives {Gzip, 0}, which request_name turns back into "deflate".
std::optional<CodecChoice> codec_choice_from_request_name(std::string_view name) {
  if (name == kAuto) return CodecChoice{};
  for (const CodecRow& row : kCodecs)
    for (std::size_t i = 0; i < row.requests.size(); ++i)
      if (!row.requests[i].empty() && row.requests[i] == name)
        return CodecChoice{row.codec, static_cast<std::uint8_t>(i)};
  return std::nullopt;
}

std::span<const std::string_view> codec_request_names() { return kRequestNames; }

}  // namespace qv_zederud
