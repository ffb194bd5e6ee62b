#pragma once
#include <string>
#include <vector>

#include "qv_schema/builder/query.h"
#include "qv_schema/builder/schema.h"
#include "qv_schema/schema/source.h"
#include "qv_schema/schema/sql/partial_index.h"
#include "qv_schema/schema/sql/statistics.h"
#include "qv_schema/schema/sql/view.h"

namespace qv_schema::schema::compose {

// One catalogue area. Every operation defaults to nothing; an entity overrides
// what it contributes. Entities are stateless: each call builds fresh values.
class Entity {
 public:
  virtual ~Entity() = default;
  virtual std::vector<builder::TableCreateStatement> create_tables() const { return {}; }
  // Every index carries a name.
  virtual std::vector<builder::IndexCreateStatement> create_indices() const { return {}; }
  virtual std::vector<sql::partial_index::PartialIndexDef> create_partial_indices() const { return {}; }
  virtual std::vector<sql::statistics::StatisticsDef> create_statistics() const { return {}; }
  virtual std::vector<sql::view::ViewDef> create_views() const { return {}; }
  // Each a trigger with its function.
  virtual std::vector<Derived> create_db_triggers() const { return {}; }
  virtual std::vector<builder::InsertStatement> seeds() const { return {}; }
  virtual std::vector<std::string> create_extras() const { return {}; }
};

}  // namespace qv_schema::schema::compose
