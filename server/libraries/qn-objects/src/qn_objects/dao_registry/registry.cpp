#include "qn_objects/dao_registry/registry.h"

namespace qn_objects::dao_registry {
namespace {

// Built on first use: registrars of other files may run before this file's
// static objects are initialised.
std::vector<RegisteredDao>& registry() {
  static std::vector<RegisteredDao> daos;
  return daos;
}

}  // namespace

void submit(RegisteredDao dao) { registry().push_back(dao); }

const std::vector<RegisteredDao>& registered_daos() { return registry(); }

}  // namespace qn_objects::dao_registry
