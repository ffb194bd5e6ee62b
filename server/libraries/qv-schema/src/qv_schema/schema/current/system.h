#pragma once
#include "qv_schema/schema/compose/entity.h"

// The system key/value table: created by the upgrade flow, seeded here.
namespace qv_schema::schema::current::system {

class Defs : public compose::Entity {
 public:
  std::vector<builder::InsertStatement> seeds() const override;
};

}  // namespace qv_schema::schema::current::system
