/*
 * Names the version 4 logical_table_data_versions table and its twelve columns, and declares the
 * Defs entity that builds the table and its indexes.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::logical_table_data_versions {

QV_IDENTIFIERS(LogicalTableDataVersions, "logical_table_data_versions", Id, ProjectId, CollectionId, ExecutionId,
               TransactionId, TableId, ProducerLogicalFunctionRunId, FunctionParamPos, Private, TriggeredOn,
               TriggeredById, GroupId)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
};

}  // namespace qv_schema::schema::archive::v4::logical_table_data_versions
