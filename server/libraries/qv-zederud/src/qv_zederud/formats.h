#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qv_zederud {

// Data formats; Text, Excel and Ebcdic can be read but never written.
enum class Format : std::uint8_t { Parquet, Csv, Ndjson, Avro, Text, Excel, Ebcdic };

// "parquet", "csv", ... as requests spell them.
std::string_view request_name(Format format);
// "Parquet", "Csv", ... as messages spell them.
std::string_view display_name(Format format);
std::optional<Format> format_from_request_name(std::string_view name);
// Every request name, in Format order.
std::span<const std::string_view> format_request_names();
// The extension find-copy gives a target file of the format: "parquet", "txt", ...
std::string_view file_extension(Format format);
// The lower-case extensions that name a file of some format ("pq", "jsonl", ...).
std::vector<std::string_view> format_file_extensions();

}  // namespace qv_zederud
