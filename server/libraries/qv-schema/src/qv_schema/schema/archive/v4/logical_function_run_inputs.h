/*
 * Names the version 4 logical_function_run_inputs table and its ten columns, and declares the Defs
 * entity that builds that table and its indexes.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::logical_function_run_inputs {

QV_IDENTIFIERS(LogicalFunctionRunInputs, "logical_function_run_inputs", Id, ProjectId, CollectionId, ExecutionId,
               TransactionId, LogicalFunctionRunId, RequirementLogicalTableDataVersionId, RequirementInputIdx,
               RequirementDependencyPos, RequirementVersionPos)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
};

}  // namespace qv_schema::schema::archive::v4::logical_function_run_inputs
