/*
 * Names the version 4 logical_function_runs table and its columns, plus the execution and
 * transaction status summary views, and declares the Defs entity that builds the table, indexes,
 * views and trigger.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::logical_function_runs {

QV_IDENTIFIERS(LogicalFunctionRuns, "logical_function_runs", Id, ProjectId, CollectionId, ExecutionId, TransactionId,
               FunctionId, FunctionVersionId, Trigger, TriggeredOn, TriggeredById, Status, GroupId)
QV_IDENTIFIERS(ExecutionStatusSummary, "execution_status_summary")
QV_IDENTIFIERS(TransactionStatusSummary, "transaction_status_summary")

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
  std::vector<Derived> create_db_triggers() const override;
};

}  // namespace qv_schema::schema::archive::v4::logical_function_runs
