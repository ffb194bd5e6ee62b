#pragma once
#include <string>
#include <vector>

#include "qv_schema/builder/expr.h"
#include "qv_schema/schema/source.h"

namespace qv_schema::schema::sql::partial_index {

// An index restricted by a predicate given as SQL text.
struct PartialIndexDef {
  std::string name;
  builder::Iden table;
  std::vector<builder::Iden> columns;
  std::string predicate;

  Derived derived() const;
};

}  // namespace qv_schema::schema::sql::partial_index
