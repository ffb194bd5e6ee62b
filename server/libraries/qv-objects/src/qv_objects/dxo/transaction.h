/*
 * Declares the transaction data objects for transactions and transactions__with_names.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Transactions of executions, and their view with names and run counts.
namespace qv_objects::dxo::transaction {

// Eight insert columns plus project_id, status, started_on and ended_on give 12; the view's six
// further columns, ending in function_run_status_count, give 18.
QV_IDENTIFIERS(TransactionInsertDBIden, "transactions", Id, CollectionId, ExecutionId, TransactionBy, TransactionKey,
               TriggeredOn, TriggeredById, GroupId)
QV_EXTENDED_IDENTIFIERS(TransactionDBIden, TransactionInsertDBIden, "transactions", ProjectId, Status, StartedOn,
                        EndedOn)
QV_EXTENDED_IDENTIFIERS(TransactionDBWithNamesIden, TransactionDBIden, "transactions__with_names", Collection,
                        Execution, TriggeredBy, Group, Project, FunctionRunStatusCount)

QV_DATA_OBJECT(TransactionDBWithNames)
QV_DATA_OBJECT(TransactionDB)

}  // namespace qv_objects::dxo::transaction
