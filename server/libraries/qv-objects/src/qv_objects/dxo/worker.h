/*
 * Declares the worker data objects for workers and workers__with_names.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Workers, and their view with names.
namespace qv_objects::dxo::worker {

// Twelve insert columns plus project_id, failures, retry_at and destination_write_on give 16; the
// view's ten further columns, from logical_function_run_id to project, give 26.
QV_IDENTIFIERS(WorkerInsertDBIden, "workers", Id, CollectionId, ExecutionId, TransactionId, PhysicalFunctionRunId,
               FunctionVersionId, StartedOn, EndedOn, Status, WorkerType, WorkerEnabled, WorkerConfig)
QV_EXTENDED_IDENTIFIERS(WorkerDBIden, WorkerInsertDBIden, "workers", ProjectId, Failures, RetryAt, DestinationWriteOn)
QV_EXTENDED_IDENTIFIERS(WorkerDBWithNamesIden, WorkerDBIden, "workers__with_names", LogicalFunctionRunId, Collection,
                        ConnectionId, Connection, Execution, FunctionId, Function, Enabled, FunctionVersionPatchId,
                        Project)

QV_DATA_OBJECT(WorkerDBWithNames)
QV_DATA_OBJECT(WorkerDB)

}  // namespace qv_objects::dxo::worker
