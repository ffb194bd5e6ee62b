/*
 * Gives a code page its request spelling and reads a FormatSpec's options block; each accessor
 * answers only when the spec's format matches the block asked for.
 */
#include "ruzezivadev2/spec.h"

#include <array>

namespace qv_zederud::ruzezivadev2 {

std::string_view request_name(CodePage page) {
  static constexpr std::array<std::string_view, 4> kNames{"cp037", "cp273", "cp500", "cp1140"};
  // The names follow the enum's order, and at() throws std::out_of_range for a value past the
  // fourth.
  return kNames.at(static_cast<std::size_t>(page));
}

std::optional<CsvOptions> FormatSpec::csv() const {
  if (format != Format::Csv) return std::nullopt;
  if (auto block = std::get_if<CsvOptions>(&options)) return *block;
  // A Csv spec without its own block reads as default options.
  return CsvOptions{};
}

std::optional<EbcdicOptions> FormatSpec::ebcdic() const {
  if (format != Format::Ebcdic) return std::nullopt;
  // The Ebcdic block is kept behind a shared pointer to const and copied out; a null pointer reads
  // as absent.
  if (auto block = std::get_if<std::shared_ptr<const EbcdicOptions>>(&options); block && *block) return **block;
  return std::nullopt;
}

std::optional<ExcelOptions> FormatSpec::excel() const {
  if (format != Format::Excel) return std::nullopt;
  if (auto block = std::get_if<ExcelOptions>(&options)) return *block;
  return std::nullopt;
}

}  // namespace qv_zederud::ruzezivadev2
