/*
 * Holds the one table of formats and answers every name lookup from it. A compile-time check
 * proves that the rows run in Format order and that there is one row per format, so a lookup by
 * format is a plain array index. The lookups by name scan the table instead.
 */
#include "qv_zederud/formats.h"

#include <array>

namespace qv_zederud {
namespace {

// In Format order.
constexpr FormatRow kFormats[] = {
    // format, request, display, extension, file extensions
    {Format::Parquet, "parquet", "Parquet", "parquet", {"parquet", "pq"}},
    {Format::Csv, "csv", "Csv", "csv", {"csv"}},
    {Format::Ndjson, "ndjson", "Ndjson", "ndjson", {"json", "jsonl", "ndjson"}},
    {Format::Avro, "avro", "Avro", "avro", {"avro"}},
    {Format::Text, "text", "Text", "txt", {"log", "txt"}},
    {Format::Excel, "excel", "Excel", "xlsx", {"xlsx"}},
    {Format::Ebcdic, "ebcdic", "Ebcdic", "dat", {}},
};

// True when row i holds the enumerator whose value is i for every row. Evaluated at compile time,
// this lets format_row index kFormats by the enum value.
template <class Row, std::size_t N, class Enum>
constexpr bool in_enum_order(const Row (&rows)[N], Enum Row::*field) {
  for (std::size_t i = 0; i < N; ++i)
    if (rows[i].*field != static_cast<Enum>(i)) return false;
  return true;
}
// Fails the build if a row is out of order, or if kFormatCount and the table disagree, for example
// after a format is added to the enum but not to the table.
static_assert(in_enum_order(kFormats, &FormatRow::format) && std::size(kFormats) == kFormatCount);

// Built at compile time into static storage, so the span that format_request_names returns never
// dangles.
constexpr auto kFormatRequest = [] {
  std::array<std::string_view, std::size(kFormats)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kFormats[i].request;
  return names;
}();

}  // namespace

std::span<const FormatRow> format_rows() { return kFormats; }
const FormatRow& format_row(Format format) { return kFormats[static_cast<std::size_t>(format)]; }

std::string_view request_name(Format format) { return format_row(format).request; }
std::string_view display_name(Format format) { return format_row(format).display; }
std::string_view file_extension(Format format) { return format_row(format).extension; }

// The match is exact and case-sensitive, so "Parquet" finds nothing. An unknown name gives
// nullopt.
std::optional<Format> format_from_request_name(std::string_view name) {
  for (const FormatRow& f : kFormats)
    if (f.request == name) return f.format;
  return std::nullopt;
}

std::span<const std::string_view> format_request_names() { return kFormatRequest; }

// Each row has three slots, and unused slots are empty. They are skipped, so Csv adds only "csv"
// and Ebcdic adds nothing. The result runs parquet, pq, csv, json, jsonl, ndjson, avro, log, txt,
// xlsx.
std::vector<std::string_view> format_file_extensions() {
  std::vector<std::string_view> out;
  for (const FormatRow& f : kFormats)
    for (std::string_view extension : f.file_extensions)
      if (!extension.empty()) out.push_back(extension);
  return out;
}

}  // namespace qv_zederud
