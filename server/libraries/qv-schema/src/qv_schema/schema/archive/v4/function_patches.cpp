/*
 * Builds the version 4 function_patches table, a history table in which each patch hangs off a
 * parent function version and each row is bounded by ValidTo. Indexes cover lookups by function
 * and by parent version over time, plus a partial unique index over open rows. Views come from the
 * current definition, and two database triggers guard the history.
 */
#include "qv_schema/schema/archive/v4/function_patches.h"

#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/current/function_patches.h"
#include "qv_schema/schema/sql/scd2.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::function_patches {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using FP = FunctionPatches;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // ParentFunctionVersionId is the only column with a foreign key, into the functions table whose
  // rows are versions; FunctionId and CollectionId are stored without one.
  return {create_table(FP::Table,
                       {
                           {FP::Id, Text, NotNull, {}, PrimaryKey},
                           {FP::ProjectId, Text, NotNull},
                           {FP::ParentFunctionVersionId, Text, NotNull},
                           {FP::FunctionId, Text, NotNull},
                           {FP::CollectionId, Text, NotNull},
                           {FP::Snippet, Text, NotNull},
                           {FP::BundleId, Text, NotNull},
                           {FP::RuntimeValues, Text, NotNull},
                           {FP::Description, Text, NotNull},
                           {FP::DefinedOn, Timestamptz, NotNull},
                           {FP::DefinedById, Text, NotNull},
                           {FP::Status, Text, NotNull},
                           {FP::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {FP::ParentFunctionVersionId, functions::Functions::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The current_uidx entry is unique only over rows that meet the open-interval condition on
  // ValidTo, so each parent version has at most one open patch while closed rows may repeat it.
  return create_indexes(FP::Table,
                        {
                            {"function_patches___function_id__defined_on___idx", {FP::FunctionId, FP::DefinedOn}},
                            {"function_patches___parent_fv_id__defined_on__id___idx",
                             {FP::ParentFunctionVersionId, FP::DefinedOn, FP::Id}},
                            {"function_patches___parent_function_version_id___current_uidx",
                             {FP::ParentFunctionVersionId},
                             kUnique,
                             schema::sql::scd2::open_interval(FP::ValidTo)},
                        });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  return current::function_patches::Defs().create_views();
}

std::vector<Derived> Defs::create_db_triggers() const {
  std::vector<b::Iden> guarded;
  // Every identifier from members_of except the table name and ValidTo is collected as guarded, so
  // a column added to FunctionPatches becomes guarded without editing this loop.
  for (auto column : members_of<FP>()) {
    if (column != FP::Table && column != FP::ValidTo) guarded.emplace_back(column);
  }
  // The scd2 close trigger comes first; it is keyed by ParentFunctionVersionId with DefinedOn as
  // the time column, which is the same key as the partial unique index.
  return {
      scd2_close(FP::ParentFunctionVersionId, FP::DefinedOn).derived(),
      schema::sql::trigger::ImmutableColumnsTriggerDef{"function_patches__immutable", guarded, FP::Table}.derived()};
}

}  // namespace qv_schema::schema::archive::v4::function_patches
