/*
 * Names the version 4 groups table and its nine columns, and declares the Defs entity that builds
 * the table and its indexes.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::groups {

QV_IDENTIFIERS(Groups, "groups", Id, ProjectId, Name, Description, CreatedOn, CreatedById, ModifiedOn, ModifiedById,
               System)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
};

}  // namespace qv_schema::schema::archive::v4::groups
