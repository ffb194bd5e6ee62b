#pragma once
#include <vector>

#include "qn_objects/dao_registry/projection.h"

// The process-wide registry of data-object projections. Each data object module
// holds one DaoRegistrar per object at namespace scope, so the registry is
// filled before main runs; it only grows while static objects are initialised
// and is read-only afterwards, so reading it needs no lock.
namespace qn_objects::dao_registry {

using ProjectionFunction = DaoProjection (*)();

struct RegisteredDao {
  ProjectionFunction projection;
};

void submit(RegisteredDao dao);

// Every registration, in the order the static initialisers ran.
const std::vector<RegisteredDao>& registered_daos();

class DaoRegistrar {
 public:
  explicit DaoRegistrar(ProjectionFunction projection) { submit({projection}); }
};

}  // namespace qn_objects::dao_registry
