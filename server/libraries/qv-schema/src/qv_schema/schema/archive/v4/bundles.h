/*
 * Names the version-4 bundles table and its eight columns, and declares its entity, which supplies
 * only table creation.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::bundles {

// Member order fixes each name's index: Table is 0, Id is 1 and CreatedById is 8.
QV_IDENTIFIERS(Bundles, "bundles", Id, ProjectId, CollectionId, Hash, BasePath, Status, CreatedOn, CreatedById)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
};

}  // namespace qv_schema::schema::archive::v4::bundles
