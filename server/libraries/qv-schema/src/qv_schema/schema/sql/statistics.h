#pragma once
#include <string>
#include <vector>

#include "qv_schema/builder/expr.h"
#include "qv_schema/schema/source.h"

namespace qv_schema::schema::sql::statistics {

// Extended statistics (ndistinct) over a set of columns.
struct StatisticsDef {
  std::vector<builder::Iden> columns;
  builder::Iden table;
  std::string name;

  Derived derived() const;
};

}  // namespace qv_schema::schema::sql::statistics
