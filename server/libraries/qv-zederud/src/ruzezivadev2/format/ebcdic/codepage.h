#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ruzezivadev2/format/options.h"

// The four IBM EBCDIC code pages an EBCDIC source may use: their names in
// requests, and byte value to Unicode character.
namespace qv_zederud::ruzezivadev2::format::ebcdic {

std::string_view request_name(CodePage page);
std::optional<CodePage> code_page_from_request_name(std::string_view name);
// Every request name, in CodePage order.
std::span<const std::string_view> code_page_request_names();

namespace codepage {

using Table = std::array<char32_t, 256>;

const Table& table(CodePage page);

// The text of `bytes` in `page`, as UTF-8: one character per byte.
std::string decode(CodePage page, const std::uint8_t* bytes, std::size_t size);

}  // namespace codepage
}  // namespace qv_zederud::ruzezivadev2::format::ebcdic
