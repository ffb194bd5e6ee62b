#include "ruzezivadev2/request/spec.h"

#include <iterator>

namespace qv_zederud::ruzezivadev2::request {

namespace {

// In CodePage order.
constexpr std::string_view kCodePageNames[] = {"cp037", "cp273", "cp500", "cp1140"};

}  // namespace

std::string_view request_name(CodePage page) { return kCodePageNames[static_cast<std::size_t>(page)]; }

std::optional<CodePage> code_page_from_request_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kCodePageNames); ++i)
    if (kCodePageNames[i] == name) return static_cast<CodePage>(i);
  return std::nullopt;
}

std::span<const std::string_view> code_page_request_names() { return kCodePageNames; }

std::optional<CsvOptions> FormatSpec::csv() const {
  if (format_row(format).options != OptionsBlock::Csv) return std::nullopt;
  if (auto block = std::get_if<CsvOptions>(&options)) return *block;
  return CsvOptions{};
}

std::optional<EbcdicOptions> FormatSpec::ebcdic() const {
  if (format_row(format).options != OptionsBlock::Ebcdic) return std::nullopt;
  if (auto block = std::get_if<std::shared_ptr<const EbcdicOptions>>(&options); block && *block) return **block;
  return std::nullopt;
}

std::optional<ExcelOptions> FormatSpec::excel() const {
  if (format_row(format).options != OptionsBlock::Excel) return std::nullopt;
  if (auto block = std::get_if<ExcelOptions>(&options)) return *block;
  return std::nullopt;
}

}  // namespace qv_zederud::ruzezivadev2::request
