#include "qv_database/components/component.h"

namespace qv_database::components {
namespace {

// Built on first use: registrars of other files may run before this file's
// static objects are initialised.
std::vector<ComponentRegistration>& registry() {
  static std::vector<ComponentRegistration> list;
  return list;
}

}  // namespace

void submit(ComponentRegistration registration) { registry().push_back(std::move(registration)); }

const std::vector<ComponentRegistration>& registrations() { return registry(); }

}  // namespace qv_database::components
