/*
 * Declares the physical table data version data objects as a chain of three. The stored set
 * appends project_id, valid_from and valid_to. The __with_function set adds five columns on top of
 * it. The __with_names set builds on __with_function, not on the stored set.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Physical table data versions, the view adding their run, and the view with names on top of it.
namespace qv_objects::dxo::physical_table_data_version {

// There are 20 insert columns, and the three stored ones give 23. Adding triggered_by_id,
// started_on, ended_on, status and storage_version gives 28, and adding collection, function and
// created_by gives 31.
QV_IDENTIFIERS(PhysicalTableDataVersionInsertDBIden, "physical_table_data_versions", Id, CollectionId, TableId, Name,
               TableVersionId, FunctionVersionId, FunctionVersionPatchId, ExecutionId, TransactionId,
               PhysicalFunctionRunId, LogicalTableDataVersionId, FunctionParamPos, BasePath, HasData, SchemaChanged,
               ColumnCount, RowCount, DataBytes, SchemaHash, WithDataTableDataVersionId)
QV_EXTENDED_IDENTIFIERS(PhysicalTableDataVersionDBIden, PhysicalTableDataVersionInsertDBIden,
                        "physical_table_data_versions", ProjectId, ValidFrom, ValidTo)
QV_EXTENDED_IDENTIFIERS(PhysicalTableDataVersionDBWithFunctionIden, PhysicalTableDataVersionDBIden,
                        "physical_table_data_versions__with_function", TriggeredById, StartedOn, EndedOn, Status,
                        StorageVersion)
QV_EXTENDED_IDENTIFIERS(PhysicalTableDataVersionDBWithNamesIden, PhysicalTableDataVersionDBWithFunctionIden,
                        "physical_table_data_versions__with_names", Collection, Function, CreatedBy)

QV_DATA_OBJECT(PhysicalTableDataVersionDB)
QV_DATA_OBJECT(PhysicalTableDataVersionDBWithNames)
QV_DATA_OBJECT(PhysicalTableDataVersionDBWithFunction)

}  // namespace qv_objects::dxo::physical_table_data_version
