#pragma once
#include "runtime/gateway/resolver/concrete.h"

namespace qv_kubernetes::runtime::gateway::resolver {

// "${{env:NAME}}": the environment variable NAME, without surrounding white space.
class EnvResolver final : public ConcreteResolver {
 public:
  PlaceholderKind kind() const override { return PlaceholderKind::env; }
  // A resolving walk keeps environment placeholders as they are written.
  ResolveResult resolve(const ResolveContext& context) const override;
  ResolveResult materialize(const ResolveContext& context) const override;
};

}  // namespace qv_kubernetes::runtime::gateway::resolver
