/*
 * Resolves environment placeholders: a resolving walk hands back the placeholder's own text, while
 * a materialising walk reads the variable it names.
 */
#include "runtime/gateway/resolver/env.h"

#include "qv_common/env.h"
#include "qv_common/text.h"

namespace qv_kubernetes::runtime::gateway::resolver {

using base::error::ResolverError;

ResolveResult EnvResolver::resolve(const ResolveContext& context) const { return context.placeholder.token(); }

ResolveResult EnvResolver::materialize(const ResolveContext& context) const {
  const auto& category = context.placeholder.category;
  if (!category) return ResolverError::missing_placeholder_category(context.displayed(), "env");
  // The value is trimmed, so a variable set only to white space yields an empty string, not an
  // error.
  if (auto value = qv_common::env::var(*category)) return std::string(qv_common::text::trim(*value));
  // An unset variable gives an empty string when the placeholder is optional; otherwise it is an
  // error naming the variable.
  if (context.placeholder.optional) return std::string();
  return ResolverError::environment_variable_not_found(*category);
}

}  // namespace qv_kubernetes::runtime::gateway::resolver
