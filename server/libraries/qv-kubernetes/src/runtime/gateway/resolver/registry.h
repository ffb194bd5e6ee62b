#pragma once
#include <vector>

#include "runtime/gateway/resolver/concrete.h"
#include "runtime/gateway/resolver/kind.h"

namespace qv_kubernetes::runtime::gateway::resolver {

// The kinds a materialising walk supports, in the order they are listed to people.
extern const std::vector<PlaceholderKind> SUPPORTED_KINDS;

// The resolver of a supported kind; nullptr for a kind that is known but not supported.
const ConcreteResolver* resolver_for(PlaceholderKind kind);

}  // namespace qv_kubernetes::runtime::gateway::resolver
