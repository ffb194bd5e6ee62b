#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qv_schema/schema/compose/compose.h"
#include "qv_schema/schema/source.h"

// The current catalogue as a schema source: the entities of current/ in
// catalogue order, the steps of deltas/ as its migrations.
namespace qv_schema::schema::catalogue {

class Source : public compose::EntitySource {
 public:
  std::uint64_t current_version() const override;
  // The migration step into `version` (2 to 13). For any other version, a
  // step whose one statement fails with "No delta migration for version N".
  Delta delta(std::uint64_t version) const override;

 private:
  const compose::Entities& entity_list() const override;
  std::vector<builder::Iden> project_tables() const override;
};

// The entities in catalogue order.
const compose::Entities& entities();

// The project-scoped tables, in the order their row-level security is set up.
std::vector<builder::Iden> project_scoped_tables();

// The shared static value.
const Source& source();

}  // namespace qv_schema::schema::catalogue
