/*
 * Declares the trigger data objects for triggers and triggers__with_names.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Triggers, and their view with names.
namespace qv_objects::dxo::trigger {

// Ten insert columns plus project_id, valid_from and valid_to give 13; the view adds collection
// and trigger_by_collection for 15.
QV_IDENTIFIERS(TriggerInsertDBIden, "triggers", Id, CollectionId, TriggerId, FunctionId, TriggerByCollectionId,
               TriggerByFunctionId, TriggerByTableId, Status, DefinedById, System)
QV_EXTENDED_IDENTIFIERS(TriggerDBIden, TriggerInsertDBIden, "triggers", ProjectId, ValidFrom, ValidTo)
QV_EXTENDED_IDENTIFIERS(TriggerDBWithNamesIden, TriggerDBIden, "triggers__with_names", Collection, TriggerByCollection)

QV_DATA_OBJECT(TriggerDB)
QV_DATA_OBJECT(TriggerDBWithNames)

}  // namespace qv_objects::dxo::trigger
