#pragma once
#include <string>

#include "qv_common/result.h"
#include "qv_common/yaml/value.h"

namespace qv_common::yaml {

struct EmitError {
  std::string message;
};

// Writes one document in block style, mapping keys in their order. Strings that
// would read back as another type are quoted; empty collections are `[]` and `{}`.
// The text ends with a line break. Strings that are not valid UTF-8 are written
// with their ill-formed bytes escaped (text::valid_utf8).
Result<std::string, EmitError> emit(const Value& value);

// Whether a string must be quoted so that a YAML reader (1.2, or the older 1.1
// rules most tools still apply) reads it back as the same string.
bool needs_quotes(std::string_view text);

// A float as YAML writes it: the shortest text that reads back the same, with
// ".0" after an integral value, and ".nan", ".inf", "-.inf".
std::string float_text(double d);

}  // namespace qv_common::yaml
