#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::current::function_versions {

// A view only: every function version, patches listed as versions of their own.

class Defs : public compose::Entity {
 public:
  std::vector<sql::view::ViewDef> create_views() const override;
};

}  // namespace qv_schema::schema::current::function_versions
