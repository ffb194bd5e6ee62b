/*
 * Declares the connection data object and the identifier sets that name its table's columns.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Connections.
namespace qv_objects::dxo::connection {

// The extended set appends ProjectId after the six insert columns, so reads get seven columns with
// project_id last.
QV_IDENTIFIERS(ConnectionInsertDBIden, "connections", Id, Kind, CreatedOn, CreatedById, ModifiedOn, ModifiedById)
QV_EXTENDED_IDENTIFIERS(ConnectionDBIden, ConnectionInsertDBIden, "connections", ProjectId)

QV_DATA_OBJECT(ConnectionDB)

}  // namespace qv_objects::dxo::connection
