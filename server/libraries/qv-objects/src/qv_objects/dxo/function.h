/*
 * Declares the function data objects: stored functions and function patches, each with a
 * with-names view, plus a function-versions view. The stored sets append project_id, valid_from
 * and valid_to to their insert columns. Each view appends its own columns after its base's.
 */
#pragma once
#include "qn_objects/dao_registry/projection.h"

// Functions, function patches, and their views with names and versions.
namespace qv_objects::dxo::function {

// Functions have 20 insert columns, plus three stored ones for 23, and their view adds three for
// 26. FunctionVersionDBWithNamesIden below extends nothing. It lists all 24 of its columns itself,
// without project_id or valid_to, and in an order unlike functions: function_type, for example,
// comes after enabled.
QV_IDENTIFIERS(FunctionInsertDBIden, "functions", Id, ParentFunctionId, CollectionId, Name, Description, Decorator,
               FunctionType, Connector, Connection, RuntimeValues, FunctionId, BasePath, StageId, StageBasePath,
               StorageVersion, BundleId, Snippet, DefinedById, Status, Enabled)
QV_EXTENDED_IDENTIFIERS(FunctionDBIden, FunctionInsertDBIden, "functions", ProjectId, ValidFrom, ValidTo)
QV_EXTENDED_IDENTIFIERS(FunctionDBWithNamesIden, FunctionDBIden, "functions__with_names", Collection, GroupId,
                        DefinedBy)
QV_IDENTIFIERS(FunctionPatchInsertDBIden, "function_patches", Id, ParentFunctionVersionId, FunctionId, CollectionId,
               Snippet, BundleId, RuntimeValues, Description, DefinedById, Status)
QV_EXTENDED_IDENTIFIERS(FunctionPatchDBIden, FunctionPatchInsertDBIden, "function_patches", ProjectId, ValidFrom,
                        ValidTo)
QV_EXTENDED_IDENTIFIERS(FunctionPatchDBWithNamesIden, FunctionPatchDBIden, "function_patches__with_names", DefinedBy)
QV_IDENTIFIERS(FunctionVersionDBWithNamesIden, "function_versions__with_names", Id, CollectionId, Name, Description,
               Decorator, Connector, Connection, RuntimeValues, FunctionId, BasePath, StageId, StageBasePath,
               StorageVersion, BundleId, Snippet, ValidFrom, DefinedById, Status, Enabled, FunctionType,
               ParentFunctionId, Collection, DefinedBy, PatchOf)

QV_DATA_OBJECT(FunctionDB)
QV_DATA_OBJECT(FunctionPatchDB)
QV_DATA_OBJECT(FunctionPatchDBWithNames)
QV_DATA_OBJECT(FunctionDBWithNames)
QV_DATA_OBJECT(FunctionVersionDBWithNames)

}  // namespace qv_objects::dxo::function
