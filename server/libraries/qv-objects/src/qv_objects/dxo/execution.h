/*
 * Declares the execution data objects: one reads executions and one reads executions__with_names.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Executions, and their view with names and run counts.
namespace qv_objects::dxo::execution {

// The insert set has 10 columns. ExecutionDBIden adds project_id, status, started_on and ended_on
// for 14, and the view adds six more for 20.
QV_IDENTIFIERS(ExecutionInsertDBIden, "executions", Id, Name, CollectionId, FunctionId, FunctionVersionId, TriggeredOn,
               TriggeredById, TriggerType, ExternalUid, RecursionOptions)
QV_EXTENDED_IDENTIFIERS(ExecutionDBIden, ExecutionInsertDBIden, "executions", ProjectId, Status, StartedOn, EndedOn)
QV_EXTENDED_IDENTIFIERS(ExecutionDBWithNamesIden, ExecutionDBIden, "executions__with_names", Collection,
                        CollectionDeleted, Function, TriggeredBy, Project, FunctionRunStatusCount)

QV_DATA_OBJECT(ExecutionDB)
QV_DATA_OBJECT(ExecutionDBWithNames)

}  // namespace qv_objects::dxo::execution
