#pragma once
#include "runtime/gateway/resolver/concrete.h"

namespace qv_kubernetes::runtime::gateway::resolver {

// "${{literal:category}}": a value the person editing the configuration writes
// in place of the placeholder; a materialising walk has none to offer.
class LiteralResolver final : public ConcreteResolver {
 public:
  explicit LiteralResolver(bool is_auto) : auto_(is_auto) {}
  PlaceholderKind kind() const override { return auto_ ? PlaceholderKind::literalAuto : PlaceholderKind::literal; }
  ResolveResult resolve(const ResolveContext& context) const override { return substitute(context, auto_); }
  ResolveResult materialize(const ResolveContext& context) const override { return substitute(context, auto_); }

  // The scalar's current value, else the template value, else the value first
  // seen for the category; without any, empty for an auto or optional literal.
  static ResolveResult substitute(const ResolveContext& context, bool is_auto);

 private:
  bool auto_;
};

}  // namespace qv_kubernetes::runtime::gateway::resolver
