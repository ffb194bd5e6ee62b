/*
 * Builds the two foreign-key shapes declared in shared.h; both are left unnamed and restrict
 * deletes and updates of the rows they reference.
 */
#include "qv_schema/schema/archive/v4/shared.h"

namespace qv_schema::schema::archive::v4 {

builder::ForeignKey reference(builder::Iden column, builder::Iden table) {
  return builder::ForeignKey{std::nullopt,
                             {std::move(column)},
                             std::move(table),
                             {"id"},
                             builder::ForeignKeyAction::Restrict,
                             builder::ForeignKeyAction::Restrict};
}

builder::ForeignKey project_reference(builder::Iden column, builder::Iden table) {
  // The database accepts this composite key only if the referenced table has a primary key or
  // unique constraint on (project_id, id).
  return builder::ForeignKey{
      std::nullopt,         {"project_id", std::move(column)},   std::move(table),
      {"project_id", "id"}, builder::ForeignKeyAction::Restrict, builder::ForeignKeyAction::Restrict};
}

}  // namespace qv_schema::schema::archive::v4
