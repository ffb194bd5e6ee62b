#pragma once
#include <string>

#include "base/error/gateway.h"
#include "qv_common/result.h"
#include "runtime/gateway/resolver/context.h"
#include "runtime/gateway/resolver/kind.h"

namespace qv_kubernetes::runtime::gateway::resolver {

using ResolveResult = qv_common::Result<std::string, base::error::ResolverError>;

// The operations of one kind's resolver: the value for a resolving walk (which
// may generate values) and for a materialising walk (which only reads them).
class ConcreteResolver {
 public:
  virtual ~ConcreteResolver() = default;
  virtual PlaceholderKind kind() const = 0;
  virtual ResolveResult resolve(const ResolveContext& context) const = 0;
  virtual ResolveResult materialize(const ResolveContext& context) const = 0;
};

}  // namespace qv_kubernetes::runtime::gateway::resolver
