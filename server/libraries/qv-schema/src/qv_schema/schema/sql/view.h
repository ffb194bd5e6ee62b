#pragma once
#include "qv_schema/builder/query.h"
#include "qv_schema/schema/source.h"

namespace qv_schema::schema::sql::view {

struct ViewDef {
  builder::SelectStatement query;
  builder::Iden name;

  // CREATE VIEW with security_invoker, so row-level security applies to the reader.
  Derived derived() const;
};

}  // namespace qv_schema::schema::sql::view
