#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "qv_common/result.h"
#include "qv_common/yaml/value.h"

namespace qv_common::yaml {

struct ParseError {
  std::string message;  // ends with "at line L column C" when the position is known
};

// Bounds that keep hostile input from exhausting the stack or memory: nesting
// depth, aliases included, and what alias expansion may add to the document, in
// nodes and in bytes of text (scalars and tags). A document without aliases is
// bounded only by its depth.
inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::size_t kMaxAliasNodes = 1'000'000;
inline constexpr std::size_t kMaxAliasBytes = 32 * 1024 * 1024;

// Parses exactly one YAML document (an empty text is null). Aliases are expanded
// into copies once the whole document has been read within the bounds above.
Result<Value, ParseError> parse(std::string_view text);

// Reads a plain scalar the way the core schema types it.
Value resolve_plain(std::string_view text);

}  // namespace qv_common::yaml
