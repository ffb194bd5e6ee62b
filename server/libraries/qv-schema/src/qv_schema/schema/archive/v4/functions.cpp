/*
 * Builds the version 4 functions table, in which each row is one version (keyed by Id) of a
 * function identified by FunctionId, and each row's life is bounded by ValidTo. Indexes mix
 * full-history lookups with partial indexes limited to open rows through the open-interval
 * condition on ValidTo. Views reuse the current definition, and one scd2 close trigger keyed on
 * FunctionId maintains the intervals.
 */
#include "qv_schema/schema/archive/v4/functions.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/current/functions.h"
#include "qv_schema/schema/sql/scd2.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::functions {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using F = Functions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Enabled uses the Unstated nullability with a default of true. BasePath, Connector and
  // Connection are the only nullable columns, and CollectionId is the only foreign key.
  return {create_table(F::Table,
                       {
                           {F::Id, Text, NotNull, {}, PrimaryKey},
                           {F::ProjectId, Text, NotNull},
                           {F::CollectionId, Text, NotNull},
                           {F::Name, Text, NotNull},
                           {F::Description, Text, NotNull},
                           {F::Decorator, Text, NotNull},
                           {F::RuntimeValues, Text, NotNull},
                           {F::FunctionId, Text, NotNull},
                           {F::BasePath, Text, Null},
                           {F::StageId, Text, NotNull},
                           {F::StageBasePath, Text, NotNull},
                           {F::StorageVersion, Text, NotNull},
                           {F::BundleId, Text, NotNull},
                           {F::Snippet, Text, NotNull},
                           {F::DefinedOn, Timestamptz, NotNull},
                           {F::DefinedById, Text, NotNull},
                           {F::Status, Text, NotNull},
                           {F::Connector, Text, Null},
                           {F::Connection, Text, Null},
                           {F::Enabled, Boolean, Unstated, true},
                           {F::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {F::CollectionId, collections::Collections::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // Current names are not unique yet.
  auto current = schema::sql::scd2::open_interval(F::ValidTo);
  // The partial indexes let open-version queries by collection name or by project status skip the
  // closed history. Only functions___function_id___current_uidx is unique, so at most one open row
  // exists per FunctionId while closed versions can share it.
  return create_indexes(
      F::Table, {
                    {"functions___collection_id__name___idx", {F::CollectionId, F::Name}},
                    {"functions___collection_id__name___current_idx", {F::CollectionId, F::Name}, kPlain, current},
                    {"functions___project_id__status___current_idx", {F::ProjectId, F::Status}, kPlain, current},
                    {"functions___project_id__id___idx", {F::ProjectId, F::Id}},
                    {"functions___function_id__defined_on__id___idx", {F::FunctionId, F::DefinedOn, F::Id}},
                    {"functions___function_id___current_uidx", {F::FunctionId}, kUnique, current},
                });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const { return current::functions::Defs().create_views(); }

// scd2_close receives FunctionId as the grouping column and DefinedOn as the time column, which is
// the same key the unique current index enforces.
std::vector<Derived> Defs::create_db_triggers() const { return {scd2_close(F::FunctionId, F::DefinedOn).derived()}; }

}  // namespace qv_schema::schema::archive::v4::functions
