#pragma once
#include "qn_objects/dao_registry/projection.h"

// Projects: the active and resolved views and the view with names.
namespace qv_objects::dxo::project {

QV_IDENTIFIERS(ActiveProjectDBIden, "projects_active", Id, Name, Description, BasePath, CreatedOn, CreatedById,
               ModifiedOn, ModifiedById)
QV_EXTENDED_IDENTIFIERS(ProjectDBIden, ActiveProjectDBIden, "projects_resolved", Deleted)
QV_EXTENDED_IDENTIFIERS(ActiveProjectDBWithNamesIden, ActiveProjectDBIden, "projects__with_names", CreatedBy,
                        ModifiedBy)

QV_DATA_OBJECT(ActiveProjectDB)
QV_DATA_OBJECT(ProjectDB)
QV_DATA_OBJECT(ActiveProjectDBWithNames)

}  // namespace qv_objects::dxo::project
