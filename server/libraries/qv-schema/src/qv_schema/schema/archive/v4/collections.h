/*
 * Names the version-4 collections table, its columns and two views over it, and declares an entity
 * that supplies tables, indexes and views.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::collections {

QV_IDENTIFIERS(Collections, "collections", Id, ProjectId, Name, Description, CreatedOn, CreatedById, ModifiedOn,
               ModifiedById, NameWhenDeleted, GroupId, BasePath, CollectionType, ConnectionId)
QV_IDENTIFIERS(CollectionsResolved, "collections_resolved")
QV_IDENTIFIERS(CollectionsActive, "collections_active")

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
};

}  // namespace qv_schema::schema::archive::v4::collections
