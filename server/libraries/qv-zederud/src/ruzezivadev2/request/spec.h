#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_zederud/codecs.h"
#include "qv_zederud/formats.h"
#include "ruzezivadev2/format/ebcdic/codepage.h"

namespace qv_zederud::ruzezivadev2::request {

// Options of a CSV source (and has_header/delimiter of a CSV target).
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

struct ExcelOptions {
  std::uint32_t sheet = 1;  // 1-based; 0 is refused by the reader
  bool has_header = true;

  bool operator==(const ExcelOptions&) const = default;
};

// The IBM EBCDIC code pages and their names come from the EBCDIC format.
using format::ebcdic::code_page_from_request_name;
using format::ebcdic::code_page_request_names;
using format::ebcdic::CodePage;
using format::ebcdic::request_name;

struct EbcdicOptions {
  std::string copybook;  // the COBOL copybook text itself
  CodePage codepage = CodePage::Cp037;

  bool operator==(const EbcdicOptions&) const = default;
};

// A data format with its options block, when the format has one and the
// request gave one.
struct FormatSpec {
  Format format = Format::Parquet;
  std::variant<std::monostate, CsvOptions, ExcelOptions, std::shared_ptr<const EbcdicOptions>> options;

  // The effective CSV options: the block, or the defaults for a csv spec without
  // one; nothing for other formats.
  std::optional<CsvOptions> csv() const;
  // A copy of the EBCDIC options when this is an ebcdic spec with a block.
  std::optional<EbcdicOptions> ebcdic() const;
  // The Excel block when this is an excel spec with one.
  std::optional<ExcelOptions> excel() const;
};

// The request-wide settings every pair of a copy or find-copy shares: the
// format of each side (both to convert, neither for a byte copy) and the codec
// of each side.
struct PairSettings {
  std::optional<FormatSpec> source_format;
  std::optional<FormatSpec> target_format;
  std::optional<CompressionAlgorithmSpec> decompress;
  std::optional<CompressionAlgorithmSpec> compress;
};

}  // namespace qv_zederud::ruzezivadev2::request
