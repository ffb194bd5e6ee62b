#pragma once
#include <string>
#include <string_view>

#include "qv_common/result.h"
#include "qv_common/yaml/value.h"

namespace qv_common::yaml {

struct ParseError {
  std::string message;  // ends with "at line L column C" when the position is known
};

// Parses exactly one YAML document (an empty text is null). Aliases are expanded
// into copies; nesting depth and alias expansion are bounded so that hostile
// input cannot exhaust the stack or memory.
Result<Value, ParseError> parse(std::string_view text);

// Reads a plain scalar the way the core schema types it.
Value resolve_plain(std::string_view text);

}  // namespace qv_common::yaml
