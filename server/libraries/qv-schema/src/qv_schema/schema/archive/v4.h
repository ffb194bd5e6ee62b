#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qv_schema/builder/expr.h"
#include "qv_schema/schema/compose/compose.h"
#include "qv_schema/schema/source.h"

// The catalogue as it stood at schema version 4, frozen. Migrations read its
// table definitions; its install script builds a version-4 catalogue to test
// them against. Derived objects that today's catalogue defines the same way
// come from today's definitions; views that read columns version 4 did not
// have yet are not carried.
namespace qv_schema::schema::archive::v4 {

class Source : public compose::EntitySource {
 public:
  std::uint64_t current_version() const override;
  // The archive is installed, never migrated into: stops the process.
  Delta delta(std::uint64_t version) const override;

 private:
  const compose::Entities& entity_list() const override;
  std::vector<builder::Iden> project_tables() const override;
};

// The 27 entities in archive order.
const compose::Entities& entities();

// The 18 project-scoped tables, in the order their row-level security is set up.
std::vector<builder::Iden> project_scoped_tables();

const Source& source();

}  // namespace qv_schema::schema::archive::v4
