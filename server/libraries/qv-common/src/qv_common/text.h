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

// Messages carry bytes from outside (file contents, names, library errors), so
// each is escaped on its way into a document, a log line or a terminal. Three
// forms share one scheme: each byte of an ill-formed UTF-8 sequence is written
// `\xNN` (two lower-case hexadecimal digits), and a control character (U+0000
// to U+001F, U+007F to U+009F) `\n`, `\r`, `\t`, `\0` or `\u{NN}`.

// Valid UTF-8: ill-formed bytes escaped, everything else unchanged (text for a
// document, whose writer escapes control characters itself).
std::string valid_utf8(std::string_view bytes);

// Text fit for a terminal or a log line: ill-formed bytes and control
// characters escaped, except line feed and tab (messages may span lines).
std::string printable(std::string_view bytes);
void append_printable(std::string& out, std::string_view bytes);

// The debug form of a text in messages: in double quotes, with '"', '\\',
// ill-formed bytes and every control character escaped.
std::string quoted(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// A value as a message quotes it: whole when it has at most kExcerptBytes
// bytes, else its first bytes up to a character's start followed by " ..."
// (as Arrow's CSV reader quotes a row), so that a huge value never makes a
// huge message. The excerpt is escaped on the way out as any other text.
inline constexpr std::size_t kExcerptBytes = 100;
std::string excerpt(std::string_view text);

// Each byte as two lower-case hexadecimal digits.
std::string lower_hex(std::string_view bytes);

// Number of Unicode characters of well-formed UTF-8 text.
std::size_t char_count(std::string_view utf8);

}  // namespace qv_common::text
