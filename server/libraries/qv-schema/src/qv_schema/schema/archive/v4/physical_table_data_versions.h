/*
 * Declares identifiers for the archived version-4 physical_table_data_versions table and for the
 * columnless name physical_table_data_versions__with_function. It also declares the Defs entity
 * whose four overrides turn those columns into a table, indexes, views and a closing trigger.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::physical_table_data_versions {

// ValidTo must stay in this list because scd2_close reads it as E::ValidTo when building the
// trigger.
QV_IDENTIFIERS(PhysicalTableDataVersions, "physical_table_data_versions", Id, ProjectId, CollectionId, TableId, Name,
               TableVersionId, FunctionVersionId, FunctionVersionPatchId, HasData, SchemaChanged, ColumnCount, RowCount,
               DataBytes, SchemaHash, ColumnarLineage, ExecutionId, TransactionId, PhysicalFunctionRunId,
               FunctionParamPos, WithDataTableDataVersionId, TriggeredOn, BasePath, LogicalTableDataVersionId, ValidTo)
QV_IDENTIFIERS(PtdvWithFunction, "physical_table_data_versions__with_function")

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
  std::vector<Derived> create_db_triggers() const override;
};

}  // namespace qv_schema::schema::archive::v4::physical_table_data_versions
