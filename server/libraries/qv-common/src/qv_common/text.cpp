/*
 * Validates, repairs and escapes UTF-8, and provides small text helpers. char_at is the single
 * validator. It returns a well-formed character's length, or 0 with the span of the maximal
 * ill-formed subsequence. utf8_fault, lossy_utf8 and append_escaped all build on it.
 * append_escaped copies runs of bytes that stand for themselves in one piece and writes escapes
 * only where the chosen Escape level asks for them. valid_utf8, printable and quoted each pick one
 * of those levels. decode_at, trim and char_count instead assume well-formed input and do not
 * validate it.
 */
#include "qv_common/text.h"

namespace qv_common::text {

namespace {

// Length of the well-formed character at s[i], or 0 with `consumed` set to the
// length of the maximal ill-formed subsequence starting there.
std::size_t char_at(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& consumed) {
  const unsigned char c = s[i];
  consumed = 1;
  // ASCII is always a complete one-byte character.
  if (c < 0x80) return 1;
  std::size_t len;
  // The default continuation range applies to every byte after the lead; only the second byte's
  // range is narrowed below.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // E0 needs A0..BF next to exclude overlong three-byte forms; ED allows only 80..9F, which
    // excludes the surrogates.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // F0 needs at least 90 to exclude overlong four-byte forms; F4 allows at most 8F, which keeps
    // values within U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and lone continuation bytes never start a character; consumed stays 1.
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // Input that ends mid-character is ill-formed; consumed counts the valid bytes seen so far.
    if (i + k >= n) return 0;
    const unsigned char b = s[i + k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    // consumed grows with each valid continuation. For E2 82 41: 82 passes (consumed 2), then 41
    // fails, so 0 is returned with consumed 2, and 41 is read next as 'A'.
    consumed = k + 1;
  }
  return len;
}

// The character that starts at `i` and its length; `i` must start a well-formed character.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte alone and continuations are not checked, which is why `i`
  // must start a well-formed character.
  len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A character cut off by the end decodes as U+FFFD with length 1, so callers still advance.
  if (i + len > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each continuation adds 6 bits. For C3 A9: cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Each level escapes everything the previous level does, plus more.
enum class Escape {
  IllFormed,  // ill-formed bytes only
  Controls,   // and control characters but line feed and tab
  Quoted,     // and every control character, '"' and '\\'
};

constexpr char kHexDigits[] = "0123456789abcdef";

bool escaped(char32_t c, Escape escape) {
  // Covers the C0 controls, DEL, and the C1 controls U+0080..U+009F.
  const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
  switch (escape) {
    case Escape::IllFormed: return false;
    case Escape::Controls: return control && c != '\n' && c != '\t';
    case Escape::Quoted: return control || c == '"' || c == '\\';
  }
  // Reached only for a value outside the three enumerators.
  return true;
}

void append_escaped(std::string& out, std::string_view bytes, Escape escape) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  // Reserves at least the input's size; escapes can grow the output further.
  out.reserve(out.size() + bytes.size());
  std::size_t kept = 0;  // start of the run of bytes not yet appended, which stand for themselves
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = char_at(s, bytes.size(), i, consumed);
    // Only ASCII and the C1 controls (0xC2 0x80 to 0xC2 0x9F) can be escaped;
    // any other character stands for itself (U+00A0 here).
    const char32_t c = len == 1 ? s[i] : len == 2 && s[i] == 0xC2 && s[i + 1] < 0xA0 ? s[i + 1] : 0xA0;
    if (len != 0 && !escaped(c, escape)) {
      i += len;
      continue;
    }
    // Flushes the pending run of unchanged bytes before writing an escape.
    out.append(bytes.substr(kept, i - kept));
    if (len == 0) {
      // Each byte of the ill-formed subsequence becomes its own escape, e.g. byte FF becomes \xff.
      for (std::size_t k = i; k < i + consumed; ++k) {
        out += "\\x";
        out += kHexDigits[s[k] >> 4];
        out += kHexDigits[s[k] & 15];
      }
      i += consumed;
    } else {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          out += "\\u{";
          if (c >= 0x10) out += kHexDigits[c >> 4];
          out += kHexDigits[c & 15];
          out += '}';
      }
      i += len;
    }
    kept = i;
  }
  // Appends the unchanged tail after the last escape.
  out.append(bytes.substr(kept));
}

}  // namespace

bool is_utf8(std::string_view bytes) { return !utf8_fault(bytes); }

std::optional<Utf8Fault> utf8_fault(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < n;) {
    // ASCII skips the call to char_at.
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = char_at(s, n, i, consumed);
    if (len == 0) {
      const bool lead = s[i] >= 0xC2 && s[i] <= 0xF4;
      // A valid lead whose sequence runs into the end reports length 0. For "a\xE2\x82", i = 1 and
      // consumed = 2 reach n, giving {1, 0}. For "\xE2\x82a" the result is {0, 2}.
      return Utf8Fault{i, lead && i + consumed == n ? 0 : consumed};
    }
    i += len;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = char_at(s, bytes.size(), i, consumed);
    if (len == 0) {
      // Each maximal ill-formed subsequence becomes one U+FFFD, so E2 82 41 turns into EF BF BD
      // 41.
      append_utf8(out, 0xFFFD);
      i += consumed;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // The encoded length follows the value's range. For U+20AC: E0|2 = E2, then 80|02 = 82, then
  // 80|2C = AC.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // U+2000..U+200A make up the rest of the set.
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Bytes at 0x80 and above are never touched, so multibyte UTF-8 sequences stay intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lower_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // High nibble first: byte 0x3A becomes "3a".
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

std::string_view trim(std::string_view utf8) {
  std::size_t begin = 0, len = 0;
  while (begin < utf8.size() && is_whitespace(decode_at(utf8, begin, len))) begin += len;
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    // Stops at the first non-white-space character found from the end.
    if (!is_whitespace(decode_at(utf8, start, len))) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

std::size_t char_count(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text, Escape::Quoted);
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string excerpt(std::string_view text) {
  // A value of up to 100 bytes is returned whole.
  if (text.size() <= kExcerptBytes) return std::string(text);
  std::size_t cut = kExcerptBytes;
  // back to the start of a character; ill-formed bytes are cut anywhere
  for (std::size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
    --cut;
  std::string out(text.substr(0, cut));
  out += " ...";
  return out;
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  append_escaped(out, bytes, Escape::IllFormed);
  return out;
}

void append_printable(std::string& out, std::string_view bytes) { append_escaped(out, bytes, Escape::Controls); }

std::string printable(std::string_view bytes) {
  std::string out;
  append_printable(out, bytes);
  return out;
}

}  // namespace qv_common::text
