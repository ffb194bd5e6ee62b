/*
 * Enforces the NDJSON line rules on a stream as it is read. Each inspected block is first checked
 * as UTF-8, and a character cut by the block end is carried into the next block. The block is then
 * split into lines: each must be blank or start with '{', stay within kMaxLineBytes and nest no
 * deeper than kMaxNesting. Lines found whole in one block take a fast path. Lines with many
 * openers, or lines spanning blocks, are followed byte by byte, and that state (depth, string,
 * escape) persists across blocks until end_line resets it. check_line and line_failure run the
 * same checks over one line held in memory.
 */
#include "ruzezivadev2/format/ndjson/lines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include <arrow/buffer.h>
#include <arrow/io/memory.h>
#include <arrow/util/utf8.h>
#include <fmt/format.h>

#include "qv_common/text.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {
namespace {

using Stops = std::array<bool, 256>;

// Builds a 256-entry table, indexed by byte, that marks each byte of bytes as a stop for the
// scanning loops.
constexpr Stops stops(std::string_view bytes) {
  Stops table{};
  for (char c : bytes) table[static_cast<std::uint8_t>(c)] = true;
  return table;
}

// Bytes that matter inside a string, and outside of one.
constexpr Stops kInString = stops("\"\\\n");
// Outside strings, only quotes, brackets and line feeds change the state; other bytes are skipped
// in bulk.
constexpr Stops kInValue = stops("\"{[]}\n");

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r'; }

// Bytes of the UTF-8 character that starts with `lead` (1 for a byte that
// cannot start one: the validator refuses it).
std::size_t char_length(std::uint8_t lead) {
  // For example, 0xE2 gives 3 and 0xC3 gives 2, while ASCII and continuation bytes 0x80–0xBF give
  // 1.
  return lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

arrow::Status line_failure(std::uint64_t line, std::string_view what) {
  return arrow::Status::Invalid(fmt::format("JSON line {} {}", line, what));
}

// kMaxLineBytes >> 20 turns 16 << 20 bytes into 16 for the message.
std::string too_long() { return fmt::format("is longer than {} MiB", kMaxLineBytes >> 20); }

}  // namespace

arrow::Status line_too_long(std::uint64_t line) { return line_failure(line, too_long()); }

arrow::Status check_line(std::string_view line, const SourceStart& start, std::uint64_t byte,
                         std::uint64_t line_feeds) {
  // This arrow::Buffer constructor points at line's bytes without owning them, so line must
  // outlive the check.
  auto bytes = std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(line.data()),
                                               static_cast<int64_t>(line.size()));
  LineCheck check(std::make_shared<arrow::io::BufferReader>(std::move(bytes)), start, byte, line_feeds);
  for (;;) {
    // Asking for one byte more than the line takes it all in one read, and the next read returns
    // nothing and ends the loop. A failure of the checks leaves through ARROW_ASSIGN_OR_RAISE.
    ARROW_ASSIGN_OR_RAISE(auto checked, check.Read(static_cast<int64_t>(line.size()) + 1));
    if (checked->size() == 0) return arrow::Status::OK();
  }
}

arrow::Status line_failure(std::string_view failure, std::string_view line, const SourceStart& start,
                           std::uint64_t byte, std::uint64_t line_feeds) {
  ARROW_RETURN_NOT_OK(check_line(line, start, byte, line_feeds));
  return arrow::Status::Invalid(
      fmt::format("{} on line {} (byte {})", failure, start.line() + line_feeds, start.byte + byte));
}

arrow::Status LineCheck::fail(std::uint64_t line, std::string_view what) const {
  return line_failure(start_.line() - 1 + line, what);
}

arrow::Status LineCheck::inspect(const std::uint8_t* p, int64_t size) {
  const auto n = static_cast<std::size_t>(size);
  if (n == 0) {
    // An empty read is the end of input. Only a character still cut there fails, named on the line
    // it began in.
    return partial_size_ == 0 ? arrow::Status::OK() : fail(partial_line_, "ends inside a UTF-8 character");
  }
  ARROW_RETURN_NOT_OK(check_utf8(p, n));
  // offset_ moves only after check_utf8, whose messages take offset_ as the block's first byte.
  offset_ += n;

  std::size_t i = 0;
  if (open_line_) {
    // A line begun in an earlier block must be followed byte by byte, as its depth and string
    // state carry over.
    ARROW_ASSIGN_OR_RAISE(i, follow(p, 0, n));
  }
  // Whole lines: a line cannot nest deeper than it has '{' and '[', so only
  // a line with many of them is followed byte by byte.
  while (i < n) {
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p + i, '\n', n - i));
    if (lf == nullptr) {
      ARROW_ASSIGN_OR_RAISE(i, follow(p, i, n));
      break;
    }
    const auto end = static_cast<std::size_t>(lf - p);
    std::size_t first = i;
    while (first < end && is_blank(p[first])) ++first;
    // Blank lines pass, because first reaches end; any other line must open with an object.
    if (first < end && p[first] != '{') return fail(line_, "is not a JSON object");
    std::size_t openers = 0;
    // Openers inside strings count too, so this is an upper bound on depth. Depth is tracked
    // exactly only above kMaxNesting.
    for (std::size_t k = first; k < end; ++k) openers += (p[k] == '{') | (p[k] == '[');
    if (openers > kMaxNesting) {
      ARROW_ASSIGN_OR_RAISE(i, follow(p, i, n));
    } else {
      // The bytes of the line in this block, without its line feed.
      ARROW_RETURN_NOT_OK(end_line(end - i));
      i = end + 1;
    }
  }
  // A character cut at the end of this block lies on the current, unfinished line.
  partial_line_ = line_;
  return arrow::Status::OK();
}

arrow::Status LineCheck::end_line(std::size_t bytes) {
  // line_bytes_ holds the parts from earlier blocks, so a line spanning blocks is measured whole.
  if (line_bytes_ + bytes > kMaxLineBytes) {
    return fail(line_, too_long());
  }
  ++line_;
  line_bytes_ = 0;
  open_line_ = false;
  depth_ = 0;
  line_start_ = true;
  in_string_ = false;
  escaped_ = false;
  return arrow::Status::OK();
}

arrow::Result<std::size_t> LineCheck::follow(const std::uint8_t* p, std::size_t i, std::size_t n) {
  const std::size_t begin = i;
  while (i < n) {
    // After white space a line must open with '{'. A line feed here ends a blank line through the
    // check at the bottom of the loop.
    if (line_start_) {
      while (i < n && is_blank(p[i])) ++i;
      if (i == n) break;
      if (p[i] != '\n') {
        if (p[i] != '{') return fail(line_, "is not a JSON object");
        line_start_ = false;
        // continue handles the '{' again in value state, so it counts towards depth.
        continue;
      }
    } else if (in_string_) {
      // The byte after a backslash is skipped whatever it is, so an escaped quote does not end the
      // string. A line feed still ends the line.
      if (escaped_ && p[i] != '\n') {
        escaped_ = false;
        ++i;
        continue;
      }
      while (i < n && !kInString[p[i]]) ++i;
      if (i == n) break;
      if (p[i] == '"') {
        in_string_ = false;
      } else if (p[i] == '\\') {
        escaped_ = true;
      }
    } else {
      while (i < n && !kInValue[p[i]]) ++i;
      if (i == n) break;
      switch (p[i]) {
        case '"': in_string_ = true; break;
        case '{':
        case '[':
          if (++depth_ > kMaxNesting) {
            return fail(line_, fmt::format("nests arrays and objects deeper than {} levels", kMaxNesting));
          }
          break;
        case '}':
        case ']':
          // Closers never take depth below zero.
          if (depth_ > 0) --depth_;
          break;
        default: break;
      }
    }
    if (p[i] == '\n') {
      // i - begin counts this block's bytes of the line, without the line feed.
      ARROW_RETURN_NOT_OK(end_line(i - begin));
      return i + 1;
    }
    ++i;
  }
  // The line goes on in the next block.
  line_bytes_ += n - begin;
  open_line_ = true;
  // The bytes so far are checked at once, so an overlong line fails before its end arrives.
  if (line_bytes_ > kMaxLineBytes) return fail(line_, too_long());
  return n;
}

arrow::Status LineCheck::check_utf8(const std::uint8_t* p, std::size_t n) {
  // The function-local static runs InitializeUTF8 once, before the first validation.
  static const bool initialized = (arrow::util::InitializeUTF8(), true);
  (void)initialized;
  std::size_t start = 0;
  if (partial_size_ > 0) {  // complete the character that the last block cut
    // Takes only the bytes the cut character still lacks: a 3-byte character with 2 bytes kept
    // takes 1.
    const std::size_t take = std::min(char_length(partial_[0]) - partial_size_, n);
    std::copy(p, p + take, partial_ + partial_size_);
    partial_size_ += take;
    start = take;
    // A block too short to complete the character leaves it pending.
    if (partial_size_ < char_length(partial_[0])) return arrow::Status::OK();
    if (!arrow::util::ValidateUTF8(partial_, static_cast<int64_t>(partial_size_))) {
      // The character began in the last block.
      return fail(partial_line_, fmt::format("is not valid UTF-8 (byte {})", offset_ - (partial_size_ - take)));
    }
    partial_size_ = 0;
  }
  // Leave out a character that this block cuts.
  std::size_t end = n;
  // Looks back at most 3 bytes, and never into the bytes that completed the previous character.
  for (std::size_t back = 1; back <= 3 && back <= n - start; ++back) {
    const std::uint8_t b = p[n - back];
    if ((b & 0xC0) == 0x80) continue;
    // A lead byte needing more bytes than remain is cut. A block ending 0xE2 0x82 reaches 0xE2 at
    // back 2, whose length 3 exceeds 2, so both bytes are held over.
    if (b >= 0xC0 && char_length(b) > back) end = n - back;
    break;
  }
  if (!arrow::util::ValidateUTF8(p + start, static_cast<int64_t>(end - start))) {
    return not_utf8(p, n, start);
  }
  // The held-over bytes are validated once the next block completes them.
  std::copy(p + end, p + n, partial_);
  partial_size_ = n - end;
  return arrow::Status::OK();
}

// The failure for the first bad sequence after `valid` bytes known to be good.
arrow::Status LineCheck::not_utf8(const std::uint8_t* p, std::size_t n, std::size_t valid) {
  const std::string_view rest(reinterpret_cast<const char*>(p) + valid, n - valid);
  const auto fault = qv_common::text::utf8_fault(rest);
  // With no fault found, the position falls back to where the unchecked bytes began.
  const std::size_t at = valid + (fault ? fault->index : 0);
  // line_ still names the block's first line, since check_utf8 runs before lines are counted. The
  // line feeds before the fault are added to it.
  return fail(line_ + static_cast<std::uint64_t>(std::count(p, p + at, '\n')),
              fmt::format("is not valid UTF-8 (byte {})", offset_ + at));
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
