#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::with_status_views {

// Executions and transactions with the status and time span computed from
// their runs, which later versions store in columns.
class Defs : public compose::Entity {
 public:
  std::vector<schema::sql::view::ViewDef> create_views() const override;
};

}  // namespace qv_schema::schema::archive::v4::with_status_views
