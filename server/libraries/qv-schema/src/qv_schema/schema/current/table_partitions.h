/*
 * Declares the table partitions entity, which overrides only table creation.
 */
#pragma once
#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::current::table_partitions {

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
};

}  // namespace qv_schema::schema::current::table_partitions
