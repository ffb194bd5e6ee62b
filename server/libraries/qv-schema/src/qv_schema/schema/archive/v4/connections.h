/*
 * Names the version-4 connections table and its seven columns, and declares its entity, which only
 * creates the table.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::connections {

QV_IDENTIFIERS(Connections, "connections", Id, ProjectId, Kind, CreatedOn, CreatedById, ModifiedOn, ModifiedById)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
};

}  // namespace qv_schema::schema::archive::v4::connections
