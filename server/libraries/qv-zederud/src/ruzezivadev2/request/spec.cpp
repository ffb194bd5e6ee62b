/*
 * Reads a FormatSpec's options variant as the block its format calls for. Each accessor first asks
 * the format's dispatch entry which block kind applies, so a block of another type yields nothing.
 * Only csv falls back to defaults, used when the variant holds no CsvOptions.
 */
#include "ruzezivadev2/request/spec.h"

#include "ruzezivadev2/format/dispatch/entries.h"

namespace qv_zederud::ruzezivadev2::request {

using format::OptionsBlock;
using format::dispatch::format_entry;

std::optional<CsvOptions> FormatSpec::csv() const {
  if (format_entry(format).options != OptionsBlock::Csv) return std::nullopt;
  if (auto block = std::get_if<CsvOptions>(&options)) return *block;
  return CsvOptions{};
}

std::optional<EbcdicOptions> FormatSpec::ebcdic() const {
  if (format_entry(format).options != OptionsBlock::Ebcdic) return std::nullopt;
  // The EBCDIC block is shared, so a null pointer counts as no block; the result copies the
  // options it points to.
  if (auto block = std::get_if<std::shared_ptr<const EbcdicOptions>>(&options); block && *block) return **block;
  return std::nullopt;
}

std::optional<ExcelOptions> FormatSpec::excel() const {
  if (format_entry(format).options != OptionsBlock::Excel) return std::nullopt;
  if (auto block = std::get_if<ExcelOptions>(&options)) return *block;
  return std::nullopt;
}

}  // namespace qv_zederud::ruzezivadev2::request
