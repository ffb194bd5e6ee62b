#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_zederud/error.h"

// COBOL copybooks: the flat layout of a fixed-length record. The parser takes a
// fixed subset of COBOL and refuses everything else rather than guessing.
namespace qv_zederud::ruzezivadev2::format::ebcdic::copybook {

// Limits on what one copybook may describe, so that a hostile or broken text
// cannot make us allocate or loop without bound. Every column takes at least one
// byte, so the records of z/OS sequential files (32,760 bytes at most) fit with
// room to spare; a column costs about a kilobyte in the decoder and a few in a
// Parquet writer however few rows a batch has (decoder.h bounds the batches).
inline constexpr std::size_t kMaxColumns = 65'536;
inline constexpr std::size_t kMaxRecordLength = std::size_t{16} << 20;

enum class Usage : std::uint8_t { Display, Packed, Binary, Float4, Float8 };
std::string_view usage_name(Usage usage);

enum class ColKind : std::uint8_t { Alphanumeric, Zoned, Packed, Binary, Edited, Float };

// Where a zoned field carries its sign: in the zone of its last byte (the
// default) or of its first byte, or in a byte of its own before or after the digits.
enum SignPosition : std::uint8_t {
  kSignTrailing = 0,
  kSignLeadingSeparate = 1,
  kSignTrailingSeparate = 2,
  kSignLeading = 3,
};

// One output column.
struct Col {
  std::string name;
  ColKind kind = ColKind::Alphanumeric;
  // Zoned: SignPosition; Binary: signed; Float: 8 bytes (else 4).
  std::uint8_t flag1 = 0;
  // Zoned: signed; Float: IBM hexadecimal floating point (else IEEE).
  std::uint8_t flag2 = 0;
  std::uint32_t scale = 0;  // digits after the implied or printed decimal point
  std::size_t offset = 0;
  std::size_t length = 0;
  // Digit count of numeric kinds, the byte length for Alphanumeric, 0 for Float.
  std::uint32_t digits = 0;

  bool operator==(const Col&) const = default;
};

// Immutable once built; shared by the cache and every decoder.
struct Layout {
  std::vector<Col> cols;
  std::size_t lrecl = 0;
};

// The layout of a copybook text, parsed once per text and cached for the life
// of the process. A text that fails to parse is not cached.
Result<std::shared_ptr<const Layout>> layout_of(const std::string& text);
// The layout of a copybook text, parsed afresh and not cached.
Result<std::shared_ptr<const Layout>> parse(const std::string& text);

enum class ClauseKind : std::uint8_t {
  Redefines,
  Pic,
  Occurs,
  Sign,
  Sync,
  Usage,
  Comp3,
  Comp1,
  Comp2,
  Binary,
  Display,
  Value,
  Blank,
  KeyClause,
  Ignored,
};
// The clause keyword kind of an upper-case token.
std::optional<ClauseKind> clause_of(std::string_view token);

inline TransporterError err(std::string message) { return TransporterError::Copybook{std::move(message)}; }

}  // namespace qv_zederud::ruzezivadev2::format::ebcdic::copybook
