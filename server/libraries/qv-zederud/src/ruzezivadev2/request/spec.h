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
#include "ruzezivadev2/format/options.h"

namespace qv_zederud::ruzezivadev2::request {

// The options blocks of the formats, and the IBM EBCDIC code pages with their
// names, come from the formats.
using format::CodePage;
using format::CsvOptions;
using format::EbcdicOptions;
using format::ExcelOptions;
using format::ebcdic::code_page_from_request_name;
using format::ebcdic::code_page_request_names;
using format::ebcdic::request_name;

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
  std::optional<CodecChoice> decompress;
  std::optional<CodecChoice> compress;
};

}  // namespace qv_zederud::ruzezivadev2::request
