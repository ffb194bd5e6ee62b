#pragma once
#include <string>
#include <string_view>

#include "base/error/gateway.h"
#include "qv_common/result.h"
#include "qv_errors/qv_error.h"
#include "runtime/gateway/resolver/context.h"

namespace qv_kubernetes::runtime::gateway::resolver {

class ConfigurationResolver {
 public:
  // Parses a YAML document, replaces the placeholders in its values and writes
  // it back as YAML text (a fresh rendering: comments, anchors and layout of the
  // input are not kept). The first failure ends the walk.
  static qv_common::Result<std::string, qv_errors::QvError> materialize(std::string_view text,
                                                                        const SystemValues& system);
};

// The shared error record of a resolver error: domain "ResolverError", code
// "ResolverError::<code>", an internal error for callers.
qv_errors::QvError to_qv_error(base::error::ResolverError error);

}  // namespace qv_kubernetes::runtime::gateway::resolver
