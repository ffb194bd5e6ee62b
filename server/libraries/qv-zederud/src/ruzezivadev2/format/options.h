#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The options blocks of the source formats that have one, as the readers take
// them; the request model reads them from a request's format spec.
namespace qv_zederud::ruzezivadev2::format {

// Options of a CSV source, as a request gives them (has_header and delimiter
// also those of a CSV target).
struct CsvOptions {
  bool has_header = true;
  std::string delimiter = ",";    // exactly one Unicode character (UTF-8)
  std::string quote_char = "\"";  // exactly one Unicode character (UTF-8)
  std::optional<std::string> comment_prefix;
  std::optional<std::vector<std::string>> null_values;
  bool decimal_comma = false;
  bool truncate_ragged_lines = false;
  std::uint64_t skip_rows = 0;
  std::uint64_t skip_rows_after_header = 0;

  bool operator==(const CsvOptions&) const = default;
};

// What the CSV writer takes from a target's csv block.
struct CsvTargetOptions {
  bool has_header = true;
  char delimiter = ',';  // one ASCII character other than CR, LF and '"'

  bool operator==(const CsvTargetOptions&) const = default;
};

struct ExcelOptions {
  std::uint32_t sheet = 1;  // 1-based; 0 is refused by the reader
  bool has_header = true;

  bool operator==(const ExcelOptions&) const = default;
};

// The IBM EBCDIC code page of an EBCDIC source, in request order "cp037",
// "cp273", "cp500", "cp1140" (their names and byte tables are in
// ebcdic/codepage.h).
enum class CodePage : std::uint8_t { Cp037, Cp273, Cp500, Cp1140 };

struct EbcdicOptions {
  std::string copybook;  // the COBOL copybook text itself
  CodePage codepage = CodePage::Cp037;

  bool operator==(const EbcdicOptions&) const = default;
};

}  // namespace qv_zederud::ruzezivadev2::format
