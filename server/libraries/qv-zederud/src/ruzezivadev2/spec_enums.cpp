/*
 * Translates the format, codec and compression enums to and from their request and display
 * spellings through string tables indexed by enum value, so each table must list its names in the
 * enum's declaration order.
 */
#include "ruzezivadev2/spec_enums.h"

#include <array>

namespace qv_zederud::ruzezivadev2 {
namespace {

constexpr std::array<std::string_view, 7> kFormatRequest{"parquet", "csv", "ndjson", "avro", "text", "excel", "ebcdic"};
constexpr std::array<std::string_view, 7> kFormatDisplay{"Parquet", "Csv", "Ndjson", "Avro", "Text", "Excel", "Ebcdic"};
constexpr std::array<std::string_view, 8> kCodecDisplay{"None", "Brotli", "Bzip", "Gzip", "Lz4", "Xz", "Zlib", "Zstd"};
// Indexed by CompressionAlgorithmSpec, not Codec: it holds auto, zip and deflate where
// kCodecDisplay holds None and Zlib.
constexpr std::array<std::string_view, 9> kCompressionRequest{"auto",  "brotli", "bzip", "zip", "deflate",
                                                              "gzip", "lz4",    "xz",   "zstd"};

}  // namespace

// at() throws std::out_of_range for a value outside the table instead of reading past it.
std::string_view request_name(Format format) { return kFormatRequest.at(static_cast<std::size_t>(format)); }
std::string_view display_name(Format format) { return kFormatDisplay.at(static_cast<std::size_t>(format)); }

std::optional<Format> format_from_request_name(std::string_view name) {
  // Exact, case-sensitive match: "parquet" gives Format::Parquet, "Parquet" gives nullopt.
  for (std::size_t i = 0; i < kFormatRequest.size(); ++i)
    if (kFormatRequest[i] == name) return static_cast<Format>(i);
  return std::nullopt;
}

std::string_view display_name(Codec codec) { return kCodecDisplay.at(static_cast<std::size_t>(codec)); }

std::string_view request_name(CompressionAlgorithmSpec spec) {
  return kCompressionRequest.at(static_cast<std::size_t>(spec));
}

std::optional<CompressionAlgorithmSpec> compression_from_request_name(std::string_view name) {
  for (std::size_t i = 0; i < kCompressionRequest.size(); ++i)
    if (kCompressionRequest[i] == name) return static_cast<CompressionAlgorithmSpec>(i);
  return std::nullopt;
}

}  // namespace qv_zederud::ruzezivadev2
