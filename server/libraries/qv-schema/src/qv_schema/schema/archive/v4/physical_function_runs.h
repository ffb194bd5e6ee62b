/*
 * Declares the identifier set for the archived version-4 physical_function_runs table and an
 * entity that supplies that table's tables, indexes, views and database triggers through the four
 * compose::Entity overrides below.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::physical_function_runs {

// Other v4 files use PhysicalFunctionRuns::Table as a foreign-key target, so changing the table
// string here changes their constraints too.
QV_IDENTIFIERS(PhysicalFunctionRuns, "physical_function_runs", Id, ProjectId, CollectionId, FunctionVersionId,
               FunctionVersionPatchId, ExecutionId, TransactionId, TriggeredOn, TriggeredById, Trigger, DispatchedOn,
               StartedOn, EndedOn, FunctionId, Status, EndedOnHourMs, EndedOnDayMs, EndedOnWeekMs, EndedOnMonthMs,
               MetricTableVersions, MetricRows, MetricDataBytes, BasePath, LogicalFunctionRunId, ValidTo)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
  std::vector<Derived> create_db_triggers() const override;
};

}  // namespace qv_schema::schema::archive::v4::physical_function_runs
