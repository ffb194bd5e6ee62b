/*
 * Declares identifiers for the archived table_partitions table and a Defs entity that overrides
 * only create_tables.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::table_partitions {

// This set has no ValidTo member, so scd2_close cannot be instantiated with it.
QV_IDENTIFIERS(TablePartitions, "table_partitions", Id, ProjectId, CollectionId, TableId, TableVersionId,
               FunctionVersionId, TableDataVersionId, PartitionKey, PartitionDeleted)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
};

}  // namespace qv_schema::schema::archive::v4::table_partitions
