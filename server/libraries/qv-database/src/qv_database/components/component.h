#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "qv_database/error.h"
#include "qv_schema/schema/source.h"

// Schema components: each database-backed service's share of the catalogue,
// and the process-wide registry that components join before main runs.
namespace qv_database::pool {
class QvPool;
}

namespace qv_database::components {

class AdminPool;
struct ProvisionRequest;
class UpgradeTransaction;

// The connection pools a component can ask for.
enum class PoolKind : std::uint8_t {
  Admin,    // provisions, preflights and upgrades
  Serving,  // runs the service's queries
};

// A component. Implementations are stateless; the operations that reach the
// database run on the calling thread and may run concurrently, each on its own
// pooled connection.
class SchemaComponent {
 public:
  virtual ~SchemaComponent() = default;

  virtual std::string_view key() const = 0;
  // The schema used when the configuration names none.
  virtual std::string_view default_schema() const = 0;
  virtual std::span<const PoolKind> pools() const = 0;
  virtual const qv_schema::schema::SchemaSource& schema_source() const = 0;

  // Owner role, schema, row-level-security roles and their memberships.
  virtual Result<void> provision(const AdminPool& admin, const ProvisionRequest& request) const = 0;
  // What the upgrade needs: the server's version and the right to create in the schema.
  virtual Result<void> preflight(const AdminPool& admin) const = 0;
  // Brings the schema to the source's version inside the caller's transaction.
  virtual Result<void> upgrade(UpgradeTransaction& transaction) const = 0;
  // Whether the serving pool may run on the schema as it is.
  virtual Result<void> check(const pool::QvPool& pool) const = 0;
  // Seeds beyond the schema's own; none by default.
  virtual Result<void> seed() const { return {}; }
};

struct ComponentRegistration {
  std::shared_ptr<const SchemaComponent> component;
};

// Adds a component to the registry. Called by static initialisers, before main;
// the registry is read-only afterwards and needs no lock.
void submit(ComponentRegistration registration);

// Every registered component, in the order of registration.
const std::vector<ComponentRegistration>& registrations();

}  // namespace qv_database::components
