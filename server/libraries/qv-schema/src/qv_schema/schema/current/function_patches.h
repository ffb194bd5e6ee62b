/*
 * Declares the entity definitions for function patches, overriding the table, index, view and
 * database-trigger builders of compose::Entity with those in function_patches.cpp.
 */
#pragma once
#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::current::function_patches {

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<sql::view::ViewDef> create_views() const override;
  std::vector<Derived> create_db_triggers() const override;
};

}  // namespace qv_schema::schema::current::function_patches
