#pragma once
#include <string>
#include <vector>

#include "qv_schema/schema/source.h"

// Text identifiers take the C collation.
namespace qv_schema::schema::deltas::v4_to_v5 {

// A table of the archived version-4 catalogue and its columns named "id" or
// ending in "_id", in column order.
struct TableIdColumns {
  std::string table;
  std::vector<std::string> columns;

  bool operator==(const TableIdColumns&) const = default;
};

// Every archived table with such columns, in the order the archive creates them.
std::vector<TableIdColumns> id_columns();

Delta delta();

}  // namespace qv_schema::schema::deltas::v4_to_v5
