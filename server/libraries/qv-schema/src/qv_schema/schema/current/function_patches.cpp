/*
 * Describes the function_patches table, its indexes, a view and two triggers for the schema
 * builder. A patch row carries new code, bundle, runtime values, description and status for one
 * function version. That version is referenced through ParentFunctionVersionId, the row's logical
 * key, and ValidFrom and ValidTo bound the row's interval. The view adds the author's name. The
 * triggers are the closing trigger on the logical key plus one that guards every column except
 * ValidTo.
 */
#include "qv_schema/schema/current/function_patches.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::function_patches {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using FP = FunctionPatches;
using functions::Functions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // ParentFunctionVersionId references the functions table, whose Id is a version id, so a patch
  // attaches to one version and not to the function as a whole; FunctionId and CollectionId are
  // stored without foreign keys.
  return {create_table(FP::Table,
                       {
                           {FP::Id, BigInt, NotNull, {}, PrimaryKey},
                           {FP::ProjectId, IdText, NotNull},
                           {FP::ParentFunctionVersionId, BigInt, NotNull},  // logical key
                           {FP::FunctionId, IdText, NotNull},
                           {FP::CollectionId, IdText, NotNull},
                           {FP::Snippet, Text, NotNull},
                           {FP::BundleId, IdText, NotNull},
                           {FP::RuntimeValues, Text, NotNull},
                           {FP::Description, Text, NotNull},
                           {FP::ValidFrom, Timestamptz, NotNull},
                           {FP::DefinedById, IdText, NotNull},
                           {FP::Status, Text, NotNull},
                           {FP::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {FP::ParentFunctionVersionId, Functions::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // A function version has at most one current patch.
  return create_indexes(FP::Table,
                        {
                            {"function_patches___function_id__valid_from___idx", {FP::FunctionId, FP::ValidFrom}},
                            {"function_patches___parent_fv_id__valid_from__id___idx",
                             {FP::ParentFunctionVersionId, FP::ValidFrom, FP::Id}},
                            {"function_patches___parent_function_version_id___current_uidx",
                             {FP::ParentFunctionVersionId},
                             kUnique,
                             current_version<FP>()},
                        });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  b::SelectStatement with_names;
  // The left join keeps a patch whose author row is missing, with defined_by built from what
  // user_name_or_id is given.
  with_names.column(b::asterisk(FP::Table))
      .expr_as(user_name_or_id(Users::Table, FP::Table, FP::DefinedById), "defined_by")
      .from(b::table(FP::Table))
      .left_join(b::table(Users::Table), b::col(FP::Table, FP::DefinedById).eq(b::col(Users::Table, Users::Id)));
  return {{with_names, "function_patches__with_names"}};
}

std::vector<Derived> Defs::create_db_triggers() const {
  // A patch changes only by being closed.
  std::vector<b::Iden> guarded;
  // Taken from column_members rather than written out, so a column added to FunctionPatches
  // becomes guarded without editing this loop.
  for (const auto& column : column_members<FP>()) {
    if (column != b::Iden(FP::ValidTo)) guarded.push_back(column);
  }
  return {scd2_close(FP::ParentFunctionVersionId).derived(),
          sql::trigger::ImmutableColumnsTriggerDef{"function_patches__immutable", guarded, FP::Table}.derived()};
}

}  // namespace qv_schema::schema::current::function_patches
