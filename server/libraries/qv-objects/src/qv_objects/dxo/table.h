/*
 * Declares the table data objects for tables and tables__with_names.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Tables, and their view with names.
namespace qv_objects::dxo::table {

// The stored set appends project_id, valid_from and valid_to to 13 insert columns for 16; the view
// adds four, starting with system, for 20.
QV_IDENTIFIERS(TableInsertDBIden, "tables", Id, CollectionId, TableId, Name, FunctionId, FunctionVersionId,
               FunctionParamPos, Private, Partitioned, DefinedById, Status, TableType, ParentTableId)
QV_EXTENDED_IDENTIFIERS(TableDBIden, TableInsertDBIden, "tables", ProjectId, ValidFrom, ValidTo)
QV_EXTENDED_IDENTIFIERS(TableDBWithNamesIden, TableDBIden, "tables__with_names", System, DefinedBy, Collection,
                        Function)

QV_DATA_OBJECT(TableDB)
QV_DATA_OBJECT(TableDBWithNames)

}  // namespace qv_objects::dxo::table
