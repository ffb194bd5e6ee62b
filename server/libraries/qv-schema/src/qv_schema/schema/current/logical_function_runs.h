/*
 * Declares the column identifiers of the logical_function_runs table, a separate identifier set
 * naming the inner_fr subquery, and the Defs entity. Defs overrides the builders for that table's
 * tables, indexes, views and database triggers.
 */
#pragma once
#include "qv_schema/schema/entity.h"

namespace qv_schema::schema::current::logical_function_runs {

QV_IDENTIFIERS(LogicalFunctionRuns, "logical_function_runs", Id, ProjectId, CollectionId, ExecutionId, TransactionId,
               FunctionId, FunctionVersionId, Trigger, TriggeredOn, TriggeredById, Status, GroupId, Recoveries)
// The per-status run counts subquery of the execution and transaction views.
QV_IDENTIFIERS(InnerFr, "inner_fr")

class Defs : public Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<sql::view::ViewDef> create_views() const override;
  std::vector<Derived> create_db_triggers() const override;
};

}  // namespace qv_schema::schema::current::logical_function_runs
