#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ruzezivadev2/request/spec.h"

// The four IBM EBCDIC code pages an EBCDIC source may use: byte value to
// Unicode character.
namespace qv_zederud::ruzezivadev2::format::ebcdic::codepage {

using Table = std::array<char32_t, 256>;

const Table& table(request::CodePage page);

// The text of `bytes` in `page`, as UTF-8: one character per byte.
std::string decode(request::CodePage page, const std::uint8_t* bytes, std::size_t size);

}  // namespace qv_zederud::ruzezivadev2::format::ebcdic::codepage
