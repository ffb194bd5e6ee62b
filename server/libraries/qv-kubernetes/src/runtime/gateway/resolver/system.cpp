/*
 * Looks up system placeholders among the caller's system values by key name.
 */
#include "runtime/gateway/resolver/system.h"

namespace qv_kubernetes::runtime::gateway::resolver {

using base::error::ResolverError;

ResolveResult SystemResolver::lookup_value(const ResolveContext& context, bool is_auto) {
  const auto& category = context.placeholder.category;
  if (!category)
    return ResolverError::missing_placeholder_category(context.displayed(), is_auto ? "systemAuto" : "system");
  // A key's position in SYSTEM_KEYS is its index into the system values. A listed key with no
  // supplied value fails even for an optional placeholder, and an unlisted key fails with every
  // key listed.
  for (std::size_t i = 0; i < SYSTEM_KEYS.size(); ++i) {
    if (SYSTEM_KEYS[i] != *category) continue;
    if (!context.tables.system[i]) return ResolverError::missing_system_value(*category);
    return *context.tables.system[i];
  }
  return ResolverError::unsupported_system_key(*category, join(SYSTEM_KEYS, ", "));
}

}  // namespace qv_kubernetes::runtime::gateway::resolver
