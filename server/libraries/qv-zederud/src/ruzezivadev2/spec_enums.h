#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv_zederud::ruzezivadev2 {

// Data formats; Text, Excel and Ebcdic can be read but never written.
enum class Format : std::uint8_t { Parquet, Csv, Ndjson, Avro, Text, Excel, Ebcdic };

// The resolved compression of one side of a transfer.
enum class Codec : std::uint8_t { None, Brotli, Bzip, Gzip, Lz4, Xz, Zlib, Zstd };

// The codec a request names; "none" is not one of them.
enum class CompressionAlgorithmSpec : std::uint8_t { Auto, Brotli, Bzip, Zip, Deflate, Gzip, Lz4, Xz, Zstd };

// "parquet", "csv", ... as requests spell them.
std::string_view request_name(Format format);
// "Parquet", "Csv", ... as messages spell them.
std::string_view display_name(Format format);
std::optional<Format> format_from_request_name(std::string_view name);

// "None", "Brotli", ...
std::string_view display_name(Codec codec);

std::string_view request_name(CompressionAlgorithmSpec spec);
std::optional<CompressionAlgorithmSpec> compression_from_request_name(std::string_view name);

}  // namespace qv_zederud::ruzezivadev2
