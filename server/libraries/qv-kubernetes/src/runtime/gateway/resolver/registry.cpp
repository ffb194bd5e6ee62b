/*
 * Keeps one shared resolver per supported placeholder kind, plus the list of those kinds that
 * error messages show to people.
 */
#include "runtime/gateway/resolver/registry.h"

#include "runtime/gateway/resolver/env.h"
#include "runtime/gateway/resolver/literal.h"
#include "runtime/gateway/resolver/secret.h"
#include "runtime/gateway/resolver/system.h"

namespace qv_kubernetes::runtime::gateway::resolver {

// config, configAuto, runtime, runtimeAuto and var are known kinds missing from this list.
// resolver_for returns nullptr for them, and the walker reports them as unsupported.
const std::vector<PlaceholderKind> SUPPORTED_KINDS{
    PlaceholderKind::literal, PlaceholderKind::literalAuto, PlaceholderKind::secret, PlaceholderKind::secretAuto,
    PlaceholderKind::system,  PlaceholderKind::systemAuto,  PlaceholderKind::env,
};

const ConcreteResolver* resolver_for(PlaceholderKind kind) {
  // Function-local statics are built once, on the first call, and live for the rest of the
  // program, so the returned pointers stay valid. The constructor flag selects the auto variant of
  // each resolver.
  static const LiteralResolver literal(false), literal_auto(true);
  static const SecretResolver secret(false), secret_auto(true);
  static const SystemResolver system(false), system_auto(true);
  static const EnvResolver env;
  switch (kind) {
    case PlaceholderKind::literal: return &literal;
    case PlaceholderKind::literalAuto: return &literal_auto;
    case PlaceholderKind::secret: return &secret;
    case PlaceholderKind::secretAuto: return &secret_auto;
    case PlaceholderKind::system: return &system;
    case PlaceholderKind::systemAuto: return &system_auto;
    case PlaceholderKind::env: return &env;
    default: return nullptr;
  }
}

}  // namespace qv_kubernetes::runtime::gateway::resolver
