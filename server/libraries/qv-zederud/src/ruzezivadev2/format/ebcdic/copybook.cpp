/*
 * Turns the text of a fixed-format COBOL copybook into a shared, immutable Layout: the record
 * length, plus one column per elementary item that is not FILLER, with its offset, length and
 * kind. The text passes through source_area (columns 7 to 72, with comments and directives dropped
 * and continuations joined), then statements, split at periods, then tokens, split at white space.
 * entry_of reads each statement, and nest builds the tree from level numbers. parse checks the
 * top-level records, summarize marks each subtree, and Layouter assigns offsets and
 * occurrence-suffixed names before make_unique renames duplicates. layout_of caches results by the
 * full text under a mutex.
 */
#include "ruzezivadev2/format/ebcdic/copybook.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "qv_common/text.h"

namespace qv_zederud::ruzezivadev2::format::ebcdic::copybook {
namespace {

// Entries visited while laying out (OCCURS repetitions included). Far above any
// real copybook; it stops a small text that nests OCCURS over REDEFINES from
// spinning for minutes.
constexpr std::size_t kMaxVisits = std::size_t{1} << 22;

// ---- UTF-8 text helpers ------------------------------------------------------

std::size_t char_len(std::string_view s, std::size_t i) {
  // The length comes from the lead byte alone and is cut to what is left of s. A stray
  // continuation byte (below 0xC0) counts as one.
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

char32_t char_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = char_len(s, i);
  if (n == 1) return b;
  // The lead byte keeps its low 7 - n bits (0x7F >> n, so 0x1F for two bytes), and each
  // continuation byte adds six bits. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

bool is_space(char32_t c) { return qv_common::text::is_whitespace(c); }

std::string_view trim_start(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && is_space(char_at(s, b))) b += char_len(s, b);
  return s.substr(b);
}

// Scans backwards, so trimming the end of a long buffer costs only the white space.
std::string_view trim_end(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0) {
    std::size_t b = e - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;  // back to the character's first byte
    if (!is_space(char_at(s, b))) break;
    e = b;
  }
  return s.substr(0, e);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Upper case for ASCII and Latin-1, the letters an EBCDIC shop's copybook can
// hold; other characters stay as they are.
std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = char_len(s, i);
    // Latin-1 letters above ASCII are all two-byte characters (U+0080 to U+07FF). For longer
    // characters c stays 0, and they are copied unchanged.
    char32_t c = n == 2 ? char_at(s, i) : 0;
    if (n == 1) {
      char a = s[i];
      out += a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a;
    } else if (c == 0xDF) {
      out += "SS";
    } else if (c == 0xB5) {
      qv_common::text::append_utf8(out, 0x039C);
    } else if (c == 0xFF) {
      qv_common::text::append_utf8(out, 0x0178);
    } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
      qv_common::text::append_utf8(out, c - 0x20);
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out;
}

// An unsigned decimal with an optional '+', at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps v at most max before the next multiply. With the limits
    // passed here (255 and UINT32_MAX), v * 10 + 9 fits in 64 bits. "+007" gives 7, while "", "+"
    // and "-1" give nothing.
    if (v > max) return std::nullopt;
  }
  return v;
}

// ---- Source text to statements to tokens ---------------------------------------

// EJECT and SKIP1/2/3 stand alone on their line, with or without a period.
bool is_listing_directive(std::string_view area) {
  std::string_view word = trim(area);
  // One trailing period is dropped, so "EJECT." and "SKIP2 ." match as well.
  if (word.ends_with('.')) word = trim_end(word.substr(0, word.size() - 1));
  std::string upper_word = qv_common::text::ascii_upper(word);
  return upper_word == "EJECT" || upper_word == "SKIP1" || upper_word == "SKIP2" || upper_word == "SKIP3";
}

// Appends code up to an inline comment ("*>" outside a literal), keeping track
// of the quote of a literal left open at the end.
void append_code(std::string& buffer, std::string_view code, char& quote) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    // A literal ends only at its own quote character, so an apostrophe inside a double-quoted
    // literal does not close it. quote outlives the call, so the caller sees a literal left open
    // at the end of the line.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '*' && i + 1 < code.size() && code[i + 1] == '>') {
      code = code.substr(0, i);
      break;
    }
  }
  buffer += code;
}

// Columns 7 to 72 of every line that is not a comment or a listing directive,
// each preceded by a space. A hyphen in column 7 continues the line before: a
// literal left open there goes on after the quote that starts the continuation,
// anything else goes on from the first character that is not white space.
Result<std::string> source_area(std::string_view text) {
  // Skips a UTF-8 byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string buffer;
  char quote = 0;  // the quote of a literal open at the end of the buffer
  std::size_t number = 0, open_line = 0;
  auto unclosed = [&] {
    return err(fmt::format("line {}: literal not closed; a literal is continued on a line with a hyphen in column 7",
                           open_line));
  };
  while (!text.empty()) {
    ++number;
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Validating first lets char_len and char_at, which trust lead bytes, count columns in
    // characters here and in every later stage.
    if (!qv_common::text::is_utf8(line)) return err(fmt::format("line {} is not valid UTF-8", number));
    // Columns count characters, not bytes, from 0. Column 6 is the seventh (the indicator area),
    // and column 72 is the first after the code area. A line shorter than seven characters keeps
    // begin at its end and is skipped.
    std::size_t i = 0, column = 0, begin = line.size(), end = line.size();
    for (; i < line.size(); i += char_len(line, i), ++column) {
      if (column == 6) begin = i;
      if (column == 72) {
        end = i;
        break;
      }
    }
    if (begin >= end) continue;
    std::string_view area = line.substr(begin, end - begin);
    std::string_view code = trim_start(area);
    // A line is a comment when its first non-blank character from column 7 on is * or /.
    if (code.starts_with('*') || code.starts_with('/')) continue;
    // On a continuation with a literal open, the line must resume with the same quote, which is
    // dropped so the literal runs on. Otherwise the buffer loses its trailing white space, so the
    // word before joins the continued text without a space.
    if (area.starts_with('-')) {
      code = trim_start(area.substr(1));
      if (quote != 0) {
        if (!code.starts_with(quote)) {
          return err(fmt::format("line {}: a continuation line must resume the literal with a quote", number));
        }
        code.remove_prefix(1);
      } else {
        buffer.resize(trim_end(buffer).size());
      }
    } else {
      // A new line while a literal is open means the literal was never closed. The error names the
      // last line that left it open.
      if (quote != 0) return unclosed();
      if (is_listing_directive(area)) continue;
      // The leading space keeps the last word of one line from running into the first word of the
      // next. code takes the whole area from column 7.
      buffer += ' ';
      code = area;
    }
    append_code(buffer, code, quote);
    if (quote != 0) open_line = number;
  }
  if (quote != 0) return unclosed();
  return buffer;
}

// Statements end at a period followed by white space (or the end), outside quotes.
std::vector<std::string> statements(std::string_view buffer) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  auto flush = [&] {
    std::string_view t = trim(current);
    // Blank statements, such as a period standing alone, are dropped.
    if (!t.empty()) out.emplace_back(t);
    current.clear();
  };
  for (std::size_t i = 0; i < buffer.size();) {
    std::size_t n = char_len(buffer, i);
    char c = buffer[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '.' && (i + 1 == buffer.size() || is_space(char_at(buffer, i + 1)))) {
      flush();
      i += 1;
      continue;
    }
    current.append(buffer, i, n);
    i += n;
  }
  flush();
  return out;
}

// Splits at white space outside quotes and upper-cases every token, quoted literals included, so
// clause and picture matching work on upper case. A literal stays one token, quotes and all.
std::vector<std::string> tokens(std::string_view stmt) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  for (std::size_t i = 0; i < stmt.size();) {
    std::size_t n = char_len(stmt, i);
    char c = stmt[i];
    if (quote == 0 && is_space(char_at(stmt, i))) {
      if (!current.empty()) out.push_back(upper(current));
      current.clear();
    } else {
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      }
      current.append(stmt, i, n);
    }
    i += n;
  }
  if (!current.empty()) out.push_back(upper(current));
  return out;
}

// ---- Pictures ------------------------------------------------------------------

enum class PicClass : std::uint8_t { Alphanumeric, Numeric, Edited };

struct Picture {
  PicClass cls = PicClass::Numeric;
  // The bytes the picture takes in DISPLAY form. In a Numeric picture, S and V take none; elem_len
  // adds a separate sign later.
  std::uint32_t size = 0;
  // The count of digit positions; for Alphanumeric it equals size.
  std::uint32_t digits = 0;
  // The digit positions after V or after the decimal point.
  std::uint32_t scale = 0;
  // Set only for Numeric pictures whose first symbol is S.
  bool is_signed = false;
};

bool is_editing(char c) { return std::string_view("Z*$,.+-/B0CRD").find(c) != std::string_view::npos; }
bool is_digit_position(char c) { return c == '9' || c == 'Z' || c == '*'; }

Result<Picture> parse_picture(const std::string& pic) {
  // The picture as runs of one character, so a repeat count never expands.
  struct Run {
    std::string_view ch;
    std::uint64_t count;
  };
  std::vector<Run> runs;
  std::string_view s = pic;
  // Each run holds one symbol, so 99(3) becomes 9 (count 1) then 9 (count 3), four digits in all.
  // A repeat count applies to the symbol just before it.
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '(') {
      std::size_t n = char_len(s, i);
      runs.push_back({s.substr(i, n), 1});
      i += n;
      continue;
    }
    std::size_t close = s.find(')', i + 1);
    if (close == std::string_view::npos) return err(fmt::format("unclosed ( in PIC {}", pic));
    auto count = parse_unsigned(trim(s.substr(i + 1, close - i - 1)), UINT32_MAX);
    if (!count) return err(fmt::format("bad repeat count in PIC {}", pic));
    if (runs.empty()) return err(fmt::format("PIC {} starts with (", pic));
    if (*count == 0) return err(fmt::format("PIC {} has a zero repeat count", pic));
    // The run already counts its symbol once, so the repeat adds count - 1: 9(5) gives 1 + 4 = 5.
    runs.back().count += *count - 1;
    i = close + 1;
  }
  bool has_x = false, has_edit = false;
  for (const Run& r : runs) {
    // P, G and N are refused, each with its own message. Any other symbol outside the list, or any
    // symbol longer than one byte, is refused as unsupported.
    if (r.ch == "P") return err(fmt::format("PIC {}: scaling positions (P) are not supported", pic));
    if (r.ch == "G" || r.ch == "N") return err(fmt::format("PIC {}: DBCS pictures are not supported", pic));
    if (r.ch.size() != 1 || std::string_view("9XASVZ*$,.+-/B0CRD").find(r.ch[0]) == std::string_view::npos) {
      return err(fmt::format("PIC {}: unsupported picture character `{}`", pic, r.ch));
    }
    has_x = has_x || r.ch == "X" || r.ch == "A";
    has_edit = has_edit || is_editing(r.ch[0]);
  }
  std::uint64_t size = 0, digits = 0, scale = 0;
  Picture p;
  // Any X or A makes the picture alphanumeric. Only 9, A, X, B, 0 and / then take a byte, so
  // X(3)B0X takes 6 bytes, and S or V take none.
  if (has_x) {
    // Alphanumeric-edited: the insertion characters B, 0 and / take a byte each.
    p.cls = PicClass::Alphanumeric;
    for (const Run& r : runs) {
      if (std::string_view("9AXB0/").find(r.ch[0]) != std::string_view::npos) size += r.count;
    }
    digits = size;
  } else if (has_edit) {
    p.cls = PicClass::Edited;
    bool has_point = std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.ch == "."; });
    // When the picture holds a decimal point, the scale starts after it; otherwise it starts after
    // V.
    char marker = has_point ? '.' : 'V';
    // A floating insertion string ($$$, +++, ---) holds a digit position at
    // each of its symbols but the first, which only prints; a single symbol
    // is a fixed insertion.
    constexpr std::string_view kFloating = "$+-";
    std::array<std::uint64_t, 3> symbols{};
    std::array<bool, 3> started{};
    // All the $, + and - symbols are counted first, because whether a symbol floats depends on how
    // many the picture holds.
    for (const Run& r : runs) {
      if (std::size_t k = kFloating.find(r.ch[0]); k != std::string_view::npos) symbols[k] += r.count;
    }
    bool after = false;
    for (const Run& r : runs) {
      char c = r.ch[0];
      // Every symbol except S and V is a printed byte, so CR and DB take two.
      if (c != 'S' && c != 'V') size += r.count;
      std::uint64_t positions = is_digit_position(c) ? r.count : 0;
      // In $$$,$$9.99 the first $ gives no position and the other four give one each. With the 9
      // and the two digits after the point, that makes 7 digits, scale 2 and 10 bytes.
      if (std::size_t k = kFloating.find(c); k != std::string_view::npos && symbols[k] > 1) {
        positions = started[k] ? r.count : r.count - 1;
        started[k] = true;
      }
      digits += positions;
      if (after) scale += positions;
      if (c == marker) after = true;
    }
    if (digits == 0) return err(fmt::format("PIC {} has no digit positions", pic));
  } else {
    // Only 9, S and V can remain here, and an S after the first position does not make the picture
    // signed. S9(5)V99 gives 7 digits, scale 2, signed, 7 bytes.
    p.cls = PicClass::Numeric;
    p.is_signed = !runs.empty() && runs.front().ch == "S";
    bool after = false;
    for (const Run& r : runs) {
      if (r.ch == "9") {
        digits += r.count;
        if (after) scale += r.count;
      }
      if (r.ch == "V") after = true;
    }
    size = digits;
  }
  // A picture of only S or V has no digits and is refused.
  if (size == 0 || digits == 0) return err(fmt::format("could not size PIC {}", pic));
  // The bounds are checked on the 64-bit sums before the values are narrowed to 32 bits.
  if (size > kMaxRecordLength || digits > kMaxRecordLength) {
    return err(fmt::format("PIC {} describes more than {} bytes, the longest record accepted", pic, kMaxRecordLength));
  }
  p.size = static_cast<std::uint32_t>(size);
  p.digits = static_cast<std::uint32_t>(digits);
  p.scale = static_cast<std::uint32_t>(scale);
  return p;
}

// ---- Entries -------------------------------------------------------------------

struct Node {
  std::string name;
  std::vector<Node> children;
  // The name of the preceding sibling whose start this item shares.
  std::optional<std::string> redefines;
  std::optional<Picture> picture;
  // Comes from OCCURS and is at least 1.
  std::uint32_t occurs = 1;
  // 1 to 255; level 77 is stored as 1.
  std::uint8_t level = 0;
  bool sync = false;
  // Read by elem_len, where a SEPARATE sign adds a byte, and passed on to zoned columns.
  SignPosition sign_position = kSignTrailing;
  Usage usage = Usage::Display;
  // Summaries of the subtree, for laying out repetitions quickly.
  bool makes_columns = false;  // some elementary item below is not FILLER
  bool aligns = false;         // some item below carries SYNC
  bool has_redefines = false;  // some child redefines a sibling
};

// Fills the summary flags bottom-up. parse runs it on each record before layout, which reads the
// flags. has_redefines looks only at direct children, which is what lay_siblings needs for one
// group.
void summarize(Node& node) {
  if (node.children.empty()) {
    node.makes_columns = node.name != "FILLER";
    node.aligns = node.sync;
    return;
  }
  for (Node& child : node.children) {
    summarize(child);
    node.makes_columns = node.makes_columns || child.makes_columns;
    node.aligns = node.aligns || child.aligns;
    node.has_redefines = node.has_redefines || child.redefines.has_value();
  }
}

// The entry of one statement, or nothing for a statement that is not one.
Result<std::optional<Node>> entry_of(const std::vector<std::string>& tok) {
  // A statement is not an entry if it has fewer than two tokens or its first token is not a level
  // number up to 255. Levels 66 and 88 are skipped too.
  if (tok.size() < 2) return std::optional<Node>{};
  auto level = parse_unsigned(tok[0], 255);
  if (!level || *level == 66 || *level == 88) return std::optional<Node>{};
  Node node;
  // Level 77 becomes 1, so a standalone item nests like a record.
  node.level = *level == 77 ? 1 : static_cast<std::uint8_t>(*level);
  node.name = tok[1];
  const std::string& name = node.name;
  // The error shows each NUL in the name as \0.
  if (name.find('\0') != std::string::npos) {
    std::string shown;
    for (char c : name) {
      if (c == '\0') {
        shown += "\\0";
      } else {
        shown += c;
      }
    }
    return err(fmt::format("data name `{}` holds a NUL byte", shown));
  }
  auto at = [&](std::size_t i) -> const std::string* { return i < tok.size() ? &tok[i] : nullptr; };
  auto is = [&](std::size_t i, std::string_view word) { return i < tok.size() && tok[i] == word; };

  // Each case moves p past the words of its clause. A word that is no known clause ends the parse
  // with an error, so an unknown clause cannot shift the offsets.
  for (std::size_t p = 2; p < tok.size();) {
    auto kind = clause_of(tok[p]);
    if (!kind) {
      return err(fmt::format("{}: unrecognized clause `{}` — refusing to guess the layout", name, tok[p]));
    }
    std::size_t q = p + 1;
    switch (*kind) {
      case ClauseKind::Redefines:
        if (!at(q)) return err(fmt::format("{}: REDEFINES needs a target", name));
        node.redefines = tok[q];
        p = q + 1;
        break;
      case ClauseKind::Pic: {
        // Accepts both PIC IS 9(5) and PIC 9(5); the picture string is one token, already
        // upper-cased.
        if (is(q, "IS")) ++q;
        if (!at(q)) return err(fmt::format("{}: PIC with no picture string", name));
        QV_TRY(node.picture, parse_picture(tok[q]));
        p = q + 1;
        break;
      }
      case ClauseKind::Occurs: {
        // OCCURS 5 and OCCURS 5 TIMES make fixed tables. OCCURS 1 TO 10, and DEPENDING right after
        // the count or after TIMES, are refused as variable-length.
        auto count = at(q) ? parse_unsigned(tok[q], UINT32_MAX) : std::nullopt;
        if (!count) return err(fmt::format("{}: OCCURS needs a count", name));
        ++q;
        auto variable = [&] {
          return err(fmt::format("{}: OCCURS DEPENDING ON makes records variable-length; not supported", name));
        };
        if (is(q, "TO")) return variable();
        if (is(q, "TIMES")) ++q;
        if (is(q, "DEPENDING")) return variable();
        if (*count == 0) return err(fmt::format("{}: OCCURS 0 is not a table", name));
        node.occurs = static_cast<std::uint32_t>(*count);
        p = q;
        break;
      }
      case ClauseKind::Sign: {
        if (is(q, "IS")) ++q;
        if (!at(q)) return err(fmt::format("{}: bad SIGN clause", name));
        bool leading = tok[q] == "LEADING";
        if (!leading && tok[q] != "TRAILING") return err(fmt::format("{}: bad SIGN clause", name));
        // In SIGN IS LEADING SEPARATE CHARACTER, SEPARATE chooses the separate positions, and the
        // CHARACTER after it is skipped.
        if (is(q + 1, "SEPARATE")) {
          node.sign_position = leading ? kSignLeadingSeparate : kSignTrailingSeparate;
          p = is(q + 2, "CHARACTER") ? q + 3 : q + 2;
        } else {
          node.sign_position = leading ? kSignLeading : kSignTrailing;
          p = q + 1;
        }
        break;
      }
      case ClauseKind::Sync:
        node.sync = true;
        p = is(q, "LEFT") || is(q, "RIGHT") ? q + 1 : q;
        break;
      // USAGE IS only leads in; the next word, such as COMP-3, is read as a clause of its own.
      case ClauseKind::Usage: p = is(q, "IS") ? q + 1 : q; break;
      case ClauseKind::Comp3:
        node.usage = Usage::Packed;
        p = q;
        break;
      case ClauseKind::Comp1:
        node.usage = Usage::Float4;
        p = q;
        break;
      case ClauseKind::Comp2:
        node.usage = Usage::Float8;
        p = q;
        break;
      case ClauseKind::Binary:
        node.usage = Usage::Binary;
        p = q;
        break;
      case ClauseKind::Display:
        node.usage = Usage::Display;
        p = q;
        break;
      case ClauseKind::Value:
        // Skips the literals of VALUE up to the next clause word. Quoted literals keep their
        // quotes, so they cannot match a clause word.
        if (is(q, "IS")) ++q;
        while (q < tok.size() && !clause_of(tok[q])) ++q;
        p = q;
        break;
      case ClauseKind::Blank:
        while (is(q, "WHEN") || is(q, "ZERO")) ++q;
        p = q;
        break;
      case ClauseKind::KeyClause:
        while (q < tok.size() && (tok[q] == "KEY" || tok[q] == "BY" || tok[q] == "IS" || !clause_of(tok[q]))) ++q;
        p = q;
        break;
      case ClauseKind::Ignored: p = q; break;
    }
  }
  return std::optional<Node>{std::move(node)};
}

// Nests entries[i..] under a parent of level `parent` (-1 for the top).
std::vector<Node> nest(std::vector<Node>& entries, std::size_t& i, int parent) {
  std::vector<Node> out;
  while (i < entries.size() && entries[i].level > parent) {
    Node node = std::move(entries[i++]);
    node.children = nest(entries, i, node.level);
    out.push_back(std::move(node));
  }
  return out;
}

// ---- Layout --------------------------------------------------------------------

Result<std::size_t> elem_len(const Node& node) {
  // COMP-1 and COMP-2 take 4 and 8 bytes, with or without a PIC.
  if (node.usage == Usage::Float4) return std::size_t{4};
  if (node.usage == Usage::Float8) return std::size_t{8};
  if (!node.picture) return err(fmt::format("{}: elementary item with no PIC clause", node.name));
  const Picture& pic = *node.picture;
  if (pic.cls != PicClass::Numeric) {
    if (node.usage != Usage::Display) {
      return err(fmt::format("{}: PIC X/edited cannot have usage {}", node.name, usage_name(node.usage)));
    }
    return std::size_t{pic.size};
  }
  switch (node.usage) {
    // Packed decimal holds two digits per byte plus a half byte of sign: 9(5) takes 5 / 2 + 1 = 3
    // bytes, and 9(4) also takes 3.
    case Usage::Packed: return std::size_t{pic.digits / 2 + 1};
    case Usage::Binary:
      // Binary takes a halfword, fullword or doubleword by digit count: 9(4) takes 2 bytes, 9(5)
      // takes 4 and 9(18) takes 8. More than 18 digits is refused.
      if (pic.digits >= 1 && pic.digits <= 4) return std::size_t{2};
      if (pic.digits >= 5 && pic.digits <= 9) return std::size_t{4};
      if (pic.digits >= 10 && pic.digits <= 18) return std::size_t{8};
      return err(fmt::format("{}: COMP needs 1-18 digits, got {}", node.name, pic.digits));
    default: {
      // Zoned DISPLAY takes one byte per digit, plus one for a SEPARATE sign, so S9(5) SIGN
      // LEADING SEPARATE takes 6.
      bool separate = node.sign_position == kSignLeadingSeparate || node.sign_position == kSignTrailingSeparate;
      return std::size_t{pic.digits} + (separate ? 1 : 0);
    }
  }
}

Col column_of(const Node& node, std::size_t offset, std::size_t length) {
  Col c;
  c.offset = offset;
  c.length = length;
  if (node.usage == Usage::Float4 || node.usage == Usage::Float8) {
    c.kind = ColKind::Float;
    // For floats, flag1 tells an 8-byte value from a 4-byte one.
    c.flag1 = node.usage == Usage::Float8;
    c.flag2 = 1;
    return c;
  }
  // lay_siblings calls elem_len first, which refuses a non-float item without a picture, so
  // picture is set here.
  const Picture& pic = *node.picture;
  c.digits = pic.digits;
  c.scale = pic.scale;
  if (pic.cls == PicClass::Alphanumeric) {
    c.kind = ColKind::Alphanumeric;
    // Alphanumeric columns carry their byte count in digits.
    c.digits = pic.size;
    c.scale = 0;
  } else if (pic.cls == PicClass::Edited) {
    c.kind = ColKind::Edited;
  } else if (node.usage == Usage::Packed) {
    c.kind = ColKind::Packed;
  } else if (node.usage == Usage::Binary) {
    c.kind = ColKind::Binary;
    c.flag1 = pic.is_signed;
  } else {
    c.kind = ColKind::Zoned;
    // Zoned columns carry the sign position in flag1 and whether the picture is signed in flag2.
    c.flag1 = node.sign_position;
    c.flag2 = pic.is_signed;
  }
  return c;
}

// Collects columns in record order while moving one offset through the tree. visits counts across
// the whole layout, so kMaxVisits bounds all nesting together.
struct Layouter {
  std::vector<Col> cols;
  std::size_t visits = 0;

  static std::size_t aligned(const Node& node, std::size_t offset, std::size_t length) {
    // Only an elementary SYNC binary or float item is aligned, to its length up to 8. At offset 5,
    // a 4-byte item moves to 8 and a 2-byte item to 6.
    bool wants = node.sync && node.children.empty() &&
                 (node.usage == Usage::Binary || node.usage == Usage::Float4 || node.usage == Usage::Float8);
    if (!wants) return offset;
    std::size_t a = std::min<std::size_t>(length, 8);
    return (offset + a - 1) / a * a;
  }

  // Offsets never pass kMaxRecordLength, so sums of two of them cannot overflow.
  Status advance(const Node& node, std::size_t& offset, std::uint64_t by) {
    // Subtracting from the limit, which the invariant keeps non-negative, refuses even a huge by
    // without wrapping.
    if (by > kMaxRecordLength - offset) {
      return err(fmt::format("{}: the record would be longer than {} bytes, the longest accepted", node.name,
                             kMaxRecordLength));
    }
    offset += static_cast<std::size_t>(by);
    return {};
  }

  Status visit(const Node& node) {
    if (++visits > kMaxVisits) {
      return err(
          fmt::format("{}: the layout repeats more than {} items; refusing to lay it out", node.name, kMaxVisits));
    }
    return {};
  }

  // Lays out one group's children starting at offset and leaves offset at the group's end. suffix
  // is the occurrence suffix inherited from enclosing tables.
  Status lay_siblings(const std::vector<Node>& nodes, std::size_t& offset, const std::string& suffix,
                      bool has_redefines) {
    // Start offsets by name, kept only where a sibling redefines another.
    std::unordered_map<std::string_view, std::size_t> starts;
    for (const Node& node : nodes) {
      std::size_t before = offset;
      // A redefining item restarts at its target's start; afterwards the offset is the larger of
      // its own end and the end before it.
      if (node.redefines) {
        if (node.occurs > 1) {
          return err(fmt::format("{}: REDEFINES combined with OCCURS is not supported", node.name));
        }
        // Targets are looked up by name among earlier siblings only. When two siblings share a
        // name, the later start wins.
        auto target = starts.find(*node.redefines);
        if (target == starts.end()) {
          return err(
              fmt::format("{}: REDEFINES unknown field {} — the target must be a preceding item in the same group",
                          node.name, *node.redefines));
        }
        offset = target->second;
      }
      std::size_t length = 0;
      if (node.children.empty()) {
        QV_TRY(length, elem_len(node));
        offset = aligned(node, offset, length);
      }
      // The start is recorded after alignment, and for redefining items too, so a later item may
      // redefine either kind.
      if (has_redefines) starts[node.name] = offset;
      if (node.children.empty()) {
        QV_TRY_VOID(lay_elementary(node, offset, length, suffix));
      } else if (!node.makes_columns && !node.aligns) {
        // Every occurrence of a group of FILLER has the same length: lay out one.
        QV_TRY_VOID(visit(node));
        std::size_t start = offset;
        QV_TRY_VOID(lay_siblings(node.children, offset, suffix, node.has_redefines));
        // Repeats the measured length occurs - 1 more times. A 3-byte FILLER group that OCCURS
        // 1000 gets one pass through its children and then advances 2997 bytes.
        QV_TRY_VOID(advance(node, offset, std::uint64_t{node.occurs - 1} * (offset - start)));
      } else {
        // Groups with columns or SYNC items are laid out once per occurrence, because their names
        // differ and alignment can pad each occurrence differently. Suffixes nest: item X OCCURS 3
        // in a group OCCURS 2 gives X_1_1 to X_1_3, then X_2_1 to X_2_3.
        for (std::uint32_t i = 1; i <= node.occurs; ++i) {
          QV_TRY_VOID(visit(node));
          std::string inner = node.occurs == 1 ? suffix : fmt::format("{}_{}", suffix, i);
          QV_TRY_VOID(lay_siblings(node.children, offset, inner, node.has_redefines));
        }
      }
      // For A PIC X(10) followed by B REDEFINES A PIC X(4), B ends at 4, but offset goes back to
      // 10.
      if (node.redefines) offset = std::max(offset, before);
    }
    return {};
  }

  Status lay_elementary(const Node& node, std::size_t& offset, std::size_t length, const std::string& suffix) {
    QV_TRY_VOID(visit(node));
    // Occurrences after the first stay aligned: a SYNC item's length is a
    // multiple of its alignment.
    if (node.name == "FILLER") return advance(node, offset, std::uint64_t{node.occurs} * length);
    // min keeps the subtraction from wrapping once cols is full.
    if (node.occurs > kMaxColumns - std::min(cols.size(), kMaxColumns)) {
      return err(
          fmt::format("{}: the copybook produces more than {} columns, the most accepted", node.name, kMaxColumns));
    }
    for (std::uint32_t i = 1; i <= node.occurs; ++i) {
      Col col = column_of(node, offset, length);
      // The column name is the item's name, then the inherited suffix, then this item's occurrence
      // number.
      col.name = node.occurs == 1 ? node.name + suffix : fmt::format("{}{}_{}", node.name, suffix, i);
      cols.push_back(std::move(col));
      QV_TRY_VOID(advance(node, offset, length));
    }
    return {};
  }
};

// Later duplicates become NAME_2, NAME_3, ...: the smallest number that clashes
// neither with an original name nor with a name already given.
void make_unique(std::vector<Col>& cols) {
  std::unordered_set<std::string> originals, given;
  std::unordered_map<std::string, std::size_t> next;
  for (const Col& c : cols) originals.insert(c.name);
  for (Col& c : cols) {
    if (given.insert(c.name).second) continue;
    // next remembers where each name's search stopped, so later duplicates do not start again at
    // 2. A, A, A_2 becomes A, A_3, A_2, because A_2 is an original name.
    std::size_t& n = next.try_emplace(c.name, 2).first->second;
    for (;; ++n) {
      std::string candidate = fmt::format("{}_{}", c.name, n);
      if (!originals.contains(candidate) && !given.contains(candidate)) {
        c.name = std::move(candidate);
        given.insert(c.name);
        ++n;
        break;
      }
    }
  }
}

}  // namespace

Result<std::shared_ptr<const Layout>> parse(const std::string& text) {
  std::vector<Node> entries;
  QV_TRY(std::string source, source_area(text));
  for (const std::string& stmt : statements(source)) {
    QV_TRY(std::optional<Node> entry, entry_of(tokens(stmt)));
    if (entry) entries.push_back(std::move(*entry));
  }
  std::size_t i = 0;
  std::vector<Node> records = nest(entries, i, -1);
  if (records.empty()) {
    return err(
        "no data description entries found in copybook — the parser expects fixed-format COBOL with code "
        "starting at column 8");
  }
  // Several top-level records are accepted only when each after the first has REDEFINES, whose
  // target lay_siblings then checks. They share offset 0, and lrecl becomes the longest.
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (r > 0 && !records[r].redefines) {
      return err(
          fmt::format("copybook declares more than one record layout ({} and {}); supply a copybook with a "
                      "single top-level record",
                      records[0].name, records[r].name));
    }
    if (records[r].occurs > 1) return err(fmt::format("{}: a record layout cannot OCCURS", records[r].name));
  }
  for (Node& record : records) summarize(record);
  Layouter layouter;
  std::size_t offset = 0;
  // The top level is laid out as one group of siblings, and starts are kept when any record
  // redefines another.
  QV_TRY_VOID(layouter.lay_siblings(records, offset, "", std::any_of(records.begin(), records.end(), [](const Node& r) {
                                      return r.redefines.has_value();
                                    })));
  // Renaming runs after layout, so occurrence suffixes are already in place when duplicates are
  // looked for.
  make_unique(layouter.cols);
  if (layouter.cols.empty()) return err("copybook produced no columns");
  auto layout = std::make_shared<Layout>();
  layout->cols = std::move(layouter.cols);
  // lrecl is where the layout ended, alignment padding included.
  layout->lrecl = offset;
  return std::shared_ptr<const Layout>(std::move(layout));
}

namespace {

struct Cache {
  // Guards the map only; parsing runs without it.
  std::mutex mutex;
  // Parsed layouts, keyed by the whole copybook text.
  std::unordered_map<std::string, std::shared_ptr<const Layout>> layouts;
};

Cache& cache() {
  // A function-local static is built on first use, and C++ makes that initialization thread-safe.
  static Cache c;
  return c;
}

}  // namespace

std::string_view usage_name(Usage usage) {
  switch (usage) {
    case Usage::Display: return "Display";
    case Usage::Packed: return "Packed";
    case Usage::Binary: return "Binary";
    case Usage::Float4: return "Float4";
    case Usage::Float8: return "Float8";
  }
  // Reached only for a value outside the enum.
  return "Display";
}

std::optional<ClauseKind> clause_of(std::string_view t) {
  // Matches tokens, which are already upper case. Words such as IS, ON and KEY are Ignored
  // clauses, so they may stand between other clauses.
  static const std::unordered_map<std::string_view, ClauseKind> kinds = {
      {"REDEFINES", ClauseKind::Redefines},
      {"PIC", ClauseKind::Pic},
      {"PICTURE", ClauseKind::Pic},
      {"OCCURS", ClauseKind::Occurs},
      {"SIGN", ClauseKind::Sign},
      {"SYNC", ClauseKind::Sync},
      {"SYNCHRONIZED", ClauseKind::Sync},
      {"USAGE", ClauseKind::Usage},
      {"COMP-3", ClauseKind::Comp3},
      {"COMPUTATIONAL-3", ClauseKind::Comp3},
      {"PACKED-DECIMAL", ClauseKind::Comp3},
      {"COMP-1", ClauseKind::Comp1},
      {"COMPUTATIONAL-1", ClauseKind::Comp1},
      {"COMP-2", ClauseKind::Comp2},
      {"COMPUTATIONAL-2", ClauseKind::Comp2},
      {"COMP", ClauseKind::Binary},
      {"COMP-4", ClauseKind::Binary},
      {"COMP-5", ClauseKind::Binary},
      {"COMPUTATIONAL", ClauseKind::Binary},
      {"COMPUTATIONAL-4", ClauseKind::Binary},
      {"COMPUTATIONAL-5", ClauseKind::Binary},
      {"BINARY", ClauseKind::Binary},
      {"DISPLAY", ClauseKind::Display},
      {"VALUE", ClauseKind::Value},
      {"VALUES", ClauseKind::Value},
      {"BLANK", ClauseKind::Blank},
      {"ASCENDING", ClauseKind::KeyClause},
      {"DESCENDING", ClauseKind::KeyClause},
      {"INDEXED", ClauseKind::KeyClause},
      {"JUST", ClauseKind::Ignored},
      {"JUSTIFIED", ClauseKind::Ignored},
      {"RIGHT", ClauseKind::Ignored},
      {"LEFT", ClauseKind::Ignored},
      {"GLOBAL", ClauseKind::Ignored},
      {"EXTERNAL", ClauseKind::Ignored},
      {"KEY", ClauseKind::Ignored},
      {"BY", ClauseKind::Ignored},
      {"ON", ClauseKind::Ignored},
      {"IS", ClauseKind::Ignored},
  };
  auto it = kinds.find(t);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

Result<std::shared_ptr<const Layout>> layout_of(const std::string& text) {
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    auto it = c.layouts.find(text);
    if (it != c.layouts.end()) return it->second;
  }
  // The lock is released while parsing, so two threads may parse the same text at once. Each
  // returns its own result, and the map keeps the last one stored. Errors are not cached, so a
  // failing text is parsed again on every call.
  QV_TRY(std::shared_ptr<const Layout> layout, parse(text));
  std::lock_guard lock(c.mutex);
  c.layouts.insert_or_assign(text, layout);
  return layout;
}

}  // namespace qv_zederud::ruzezivadev2::format::ebcdic::copybook
