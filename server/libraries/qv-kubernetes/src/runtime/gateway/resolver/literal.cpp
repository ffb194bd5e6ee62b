/*
 * Fills literal placeholders from the value in hand, falling back on the first value recorded for
 * the same category in the shared tables.
 */
#include "runtime/gateway/resolver/literal.h"

namespace qv_kubernetes::runtime::gateway::resolver {

using base::error::ResolverError;

ResolveResult LiteralResolver::substitute(const ResolveContext& context, bool is_auto) {
  // Placeholders without a category all share the entry under the empty name.
  const std::string category = context.placeholder.category.value_or("");
  // In a materialising walk both are empty, so only the tables can supply a value.
  std::optional<std::string> value = context.current_value ? context.current_value : context.template_value;
  if (!value) {
    if (auto seen = context.tables.literals.find(category); seen != context.tables.literals.end())
      value = seen->second.value;
  }
  if (value) {
    // try_emplace keeps the first origin; later uses of the category never replace it.
    context.tables.literals.try_emplace(category, LiteralOrigin{context.displayed(), *value});
    return *value;
  }
  if (is_auto || context.placeholder.optional) return std::string();
  return ResolverError::missing_required_value(context.displayed(), "literal", category);
}

}  // namespace qv_kubernetes::runtime::gateway::resolver
