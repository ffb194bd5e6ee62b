/*
 * Declares the data objects for logical function runs, logical table data versions and logical
 * function run inputs. Each has an insert set and a stored set that appends project_id. Runs and
 * table data versions also get read views: function_runs__with_names,
 * logical_table_data_versions__active and table_data_versions__with_names. Each view extends its
 * stored set, so the base columns come first.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Logical function runs, logical table data versions and run inputs, with their views.
namespace qv_objects::dxo::logical {

// ActiveLogicalTableDataVersionDBIden adds no identifiers, so it reads the same 12 columns as
// LogicalTableDataVersionDB, only from the __active view. Runs have 11 insert columns plus
// project_id and recoveries for 13, and their view adds 12 for 25. Table data versions have 11
// plus project_id for 12, and their names view adds 24 for 36. Run inputs have 10 plus project_id
// for 11.
QV_IDENTIFIERS(LogicalFunctionRunInsertDBIden, "logical_function_runs", Id, CollectionId, ExecutionId, TransactionId,
               FunctionId, FunctionVersionId, Trigger, TriggeredOn, TriggeredById, Status, GroupId)
QV_EXTENDED_IDENTIFIERS(LogicalFunctionRunDBIden, LogicalFunctionRunInsertDBIden, "logical_function_runs", ProjectId,
                        Recoveries)
QV_EXTENDED_IDENTIFIERS(FunctionRunDBWithNamesIden, LogicalFunctionRunDBIden, "function_runs__with_names", Name,
                        Collection, CollectionDeleted, Execution, TriggeredBy, Group, Project, PhysicalFunctionRunId,
                        StartedOn, EndedOn, PhysicalStatus, FunctionVersionPatchId)
QV_IDENTIFIERS(LogicalTableDataVersionInsertDBIden, "logical_table_data_versions", Id, CollectionId, ExecutionId,
               TransactionId, TableId, ProducerLogicalFunctionRunId, FunctionParamPos, Private, TriggeredOn,
               TriggeredById, GroupId)
QV_EXTENDED_IDENTIFIERS(LogicalTableDataVersionDBIden, LogicalTableDataVersionInsertDBIden,
                        "logical_table_data_versions", ProjectId)
QV_EXTENDED_IDENTIFIERS(ActiveLogicalTableDataVersionDBIden, LogicalTableDataVersionDBIden,
                        "logical_table_data_versions__active")
QV_EXTENDED_IDENTIFIERS(TableDataVersionDBWithNamesIden, LogicalTableDataVersionDBIden,
                        "table_data_versions__with_names", Collection, Execution, TriggeredBy, Group,
                        PhysicalTableDataVersionId, Name, TableVersionId, FunctionVersionId, FunctionVersionPatchId,
                        HasData, SchemaChanged, ColumnCount, RowCount, DataBytes, SchemaHash,
                        WithDataTableDataVersionId, PhysicalFunctionRunId, StartedOn, EndedOn, Status, PhysicalStatus,
                        Function, StorageVersion, ParentTableId)
QV_IDENTIFIERS(LogicalFunctionRunInputInsertDBIden, "logical_function_run_inputs", Id, CollectionId, ExecutionId,
               TransactionId, LogicalFunctionRunId, RequirementLogicalTableDataVersionId, RequirementInputIdx,
               RequirementDependencyPos, RequirementVersionPos, RequirementTableVersionId)
QV_EXTENDED_IDENTIFIERS(LogicalFunctionRunInputDBIden, LogicalFunctionRunInputInsertDBIden,
                        "logical_function_run_inputs", ProjectId)

QV_DATA_OBJECT(LogicalFunctionRunDB)
QV_DATA_OBJECT(FunctionRunDBWithNames)
QV_DATA_OBJECT(LogicalTableDataVersionDB)
QV_DATA_OBJECT(ActiveLogicalTableDataVersionDB)
QV_DATA_OBJECT(TableDataVersionDBWithNames)
QV_DATA_OBJECT(LogicalFunctionRunInputDB)

}  // namespace qv_objects::dxo::logical
