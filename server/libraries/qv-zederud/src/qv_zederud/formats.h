#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Every data format in one table: its names. Adding a format means adding
// its row, and its folder under ruzezivadev2/format/, whose entry (its reader,
// writer, options block and capabilities) ruzezivadev2/format/dispatch/
// entries.cpp collects.
namespace qv_zederud {

// Data formats; Text, Excel and Ebcdic can be read but never written.
enum class Format : std::uint8_t { Parquet, Csv, Ndjson, Avro, Text, Excel, Ebcdic };
inline constexpr std::size_t kFormatCount = 7;

struct FormatRow {
  Format format;
  std::string_view request;                         // as requests spell it
  std::string_view display;                         // as messages spell it
  std::string_view extension;                       // given to a find-copy target of this format
  std::array<std::string_view, 3> file_extensions;  // that name a file of this format (lower case)
};

// Every format, in Format order.
std::span<const FormatRow> format_rows();
const FormatRow& format_row(Format format);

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
