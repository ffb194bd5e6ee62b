/*
 * Defines the version-4 dependencies table, whose rows carry a valid_to bound used by the scd2
 * helpers. The entity adds indexes, some of them limited to current rows, views taken from today's
 * catalogue, and one database trigger.
 */
#include "qv_schema/schema/archive/v4/dependencies.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/current/dependencies.h"
#include "qv_schema/schema/sql/scd2.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::dependencies {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using D = Dependencies;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {create_table(D::Table,
                       {
                           {D::Id, Text, NotNull, {}, PrimaryKey},
                           {D::ProjectId, Text, NotNull},
                           {D::CollectionId, Text, NotNull},
                           {D::DependencyId, Text, NotNull},
                           {D::FunctionId, Text, NotNull},
                           {D::TableCollectionId, Text, NotNull},
                           {D::TableFunctionId, Text, NotNull},
                           {D::TableId, Text, NotNull},
                           {D::TableVersions, Text, NotNull},
                           {D::DepPos, Integer, NotNull},
                           {D::DefinedOn, Timestamptz, NotNull},
                           {D::DefinedById, Text, NotNull},
                           {D::System, Boolean, NotNull},
                           {D::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {D::CollectionId, collections::Collections::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The predicate open_interval builds on valid_to is the fourth field of every index named
  // "current" below, which makes those partial indexes.
  auto current = schema::sql::scd2::open_interval(D::ValidTo);
  return create_indexes(
      D::Table, {
                    {"dependencies___project_id___current_idx", {D::ProjectId}, kPlain, current},
                    {"dependencies___project_id__id___idx", {D::ProjectId, D::Id}},
                    {"dependencies___table_id___current_idx", {D::TableId}, kPlain, current},
                    {"dependencies___table_id___idx", {D::TableId}},
                    {"dependencies___dependency_id__defined_on__id___idx", {D::DependencyId, D::DefinedOn, D::Id}},
                    {"dependencies___function_id___idx", {D::FunctionId}},
                    {"dependencies___dependency_id___current_uidx", {D::DependencyId}, kUnique, current},
                    {"dependencies___function_id___current_idx", {D::FunctionId}, kPlain, current},
                });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  // As with collections, the views come from today's Defs.
  return current::dependencies::Defs().create_views();
}

// scd2_close, keyed on dependency_id and defined_on, is wrapped by derived() into the single
// trigger this entity adds.
std::vector<Derived> Defs::create_db_triggers() const { return {scd2_close(D::DependencyId, D::DefinedOn).derived()}; }

}  // namespace qv_schema::schema::archive::v4::dependencies
