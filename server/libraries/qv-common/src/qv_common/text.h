#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv_common::text {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);

// The first ill-formed sequence of some bytes: where it starts and how many
// bytes it spans, 0 when the bytes end inside a character.
struct Utf8Fault {
  std::size_t index = 0;
  std::size_t length = 0;
};
std::optional<Utf8Fault> utf8_fault(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of one character.
void append_utf8(std::string& out, char32_t c);

// Unicode white space (the White_Space property).
bool is_whitespace(char32_t c);

// ASCII letters in lower or upper case; every other byte unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text without leading and trailing Unicode white space (well-formed UTF-8 expected).
std::string_view trim(std::string_view utf8);

// The text in double quotes, with '"' and '\\' escaped by a backslash (the
// debug form of a text in messages).
std::string quoted(std::string_view text);

// Each byte as two lower-case hexadecimal digits.
std::string lower_hex(std::string_view bytes);

// Number of Unicode characters of well-formed UTF-8 text.
std::size_t char_count(std::string_view utf8);

}  // namespace qv_common::text
