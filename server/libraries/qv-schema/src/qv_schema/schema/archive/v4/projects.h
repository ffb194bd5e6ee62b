/*
 * Declares identifiers for the archived projects table and two columnless names, projects_resolved
 * and projects_active. It also declares a Defs entity with table, index and view overrides but no
 * database-trigger override.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::projects {

QV_IDENTIFIERS(Projects, "projects", Id, Name, Description, BasePath, CreatedOn, CreatedById, ModifiedOn, ModifiedById,
               NameWhenDeleted)
QV_IDENTIFIERS(ProjectsResolved, "projects_resolved")
QV_IDENTIFIERS(ProjectsActive, "projects_active")

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
};

}  // namespace qv_schema::schema::archive::v4::projects
