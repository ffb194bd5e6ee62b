/*
 * Declares the physical function run data objects. The stored set appends project_id, valid_from
 * and valid_to to the insert columns, and a with-names view extends it.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Physical function runs, and their view with names.
namespace qv_objects::dxo::physical_function_run {

// There are 15 insert columns, and the three stored ones give 18. The view's eight further
// columns, from name to triggered_by, give 26.
QV_IDENTIFIERS(PhysicalFunctionRunInsertDBIden, "physical_function_runs", Id, CollectionId, FunctionId,
               FunctionVersionId, ExecutionId, TransactionId, LogicalFunctionRunId, TriggeredById, Trigger, BasePath,
               DispatchedOn, StartedOn, EndedOn, Status, FunctionVersionPatchId)
QV_EXTENDED_IDENTIFIERS(PhysicalFunctionRunDBIden, PhysicalFunctionRunInsertDBIden, "physical_function_runs", ProjectId,
                        ValidFrom, ValidTo)
QV_EXTENDED_IDENTIFIERS(PhysicalFunctionRunDBWithNamesIden, PhysicalFunctionRunDBIden,
                        "physical_function_runs__with_names", Name, Collection, Project, Connection, Execution,
                        ExecutionFunctionVersionId, StorageVersion, TriggeredBy)

QV_DATA_OBJECT(PhysicalFunctionRunDB)
QV_DATA_OBJECT(PhysicalFunctionRunDBWithNames)

}  // namespace qv_objects::dxo::physical_function_run
