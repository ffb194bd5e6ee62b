#pragma once
#include "runtime/gateway/resolver/concrete.h"

namespace qv_kubernetes::runtime::gateway::resolver {

// "${{system:key}}": one of the caller's system values, by its key.
class SystemResolver final : public ConcreteResolver {
 public:
  explicit SystemResolver(bool is_auto) : auto_(is_auto) {}
  PlaceholderKind kind() const override { return auto_ ? PlaceholderKind::systemAuto : PlaceholderKind::system; }
  ResolveResult resolve(const ResolveContext& context) const override { return lookup_value(context, auto_); }
  ResolveResult materialize(const ResolveContext& context) const override { return lookup_value(context, auto_); }

  // The value of the key the category names; an absent value is an error even
  // for an optional placeholder.
  static ResolveResult lookup_value(const ResolveContext& context, bool is_auto);

 private:
  bool auto_;
};

}  // namespace qv_kubernetes::runtime::gateway::resolver
