#pragma once
#include <string>
#include <string_view>

#include "qv_common/yaml/value.h"
#include "qv_zederud/error.h"

namespace qv_zederud::ruzezivadev2::request {

// "val:X" gives X verbatim; "env:NAME" gives the variable's value (unset or not
// valid UTF-8: EnvVarNotFound); any other text is returned unchanged.
Result<std::string> resolve_value(std::string_view text);

// Resolves every string of a YAML tree, keys included. Null, booleans, numbers
// and tagged values stay as they are; keys that become equal merge, the later
// value replacing the earlier one in the earlier position.
Result<qv_common::yaml::Value> resolve_yaml(const qv_common::yaml::Value& value);

}  // namespace qv_zederud::ruzezivadev2::request
