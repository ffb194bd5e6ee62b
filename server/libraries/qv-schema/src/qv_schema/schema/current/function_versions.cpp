/*
 * Builds the function_versions__with_names view, which has no table of its own. One SELECT lists
 * each functions row with its collection name, its author and a NULL patch_of. A second SELECT
 * lists each function patch shaped as a functions row, and UNION ALL joins the two.
 */
#include "qv_schema/schema/current/function_versions.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"

namespace qv_schema::schema::current::function_versions {

namespace b = builder;
using collections::Collections;
using collections::CollectionsResolved;
using function_patches::FunctionPatches;
using functions::Functions;
using users::Users;

std::vector<sql::view::ViewDef> Defs::create_views() const {
  using F = Functions;
  using FP = FunctionPatches;
  const char* parent = "parent";
  b::SelectStatement plain;
  // patch_of is NULL here and holds ParentFunctionVersionId in the patched half, which is how a
  // reader tells a patch row from a plain version.
  plain.column(b::asterisk(F::Table))
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(user_name_or_id(Users::Table, F::Table, F::DefinedById), "defined_by")
      .expr_as(b::null_value(), "patch_of")
      .from(b::table(F::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(F::Table, F::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table(Users::Table), b::col(F::Table, F::DefinedById).eq(b::col(Users::Table, Users::Id)));

  // A patch is a version of its own: the patch's code, author, status and
  // interval with its parent version's name, decorator, storage and connector.
  b::SelectStatement patched;
  // UNION ALL pairs columns by position, so this list must follow the functions table's column
  // order as create_table declares it, then collection, defined_by and patch_of: 23 table columns
  // plus 3 gives 26 on both sides. Swapping two entries would put one column's values under
  // another's heading with no error when the types agree. The inner join drops any patch without a
  // parent row.
  patched
      .columns({b::col(FP::Table, FP::Id),
                b::col(FP::Table, FP::ProjectId),
                b::col(FP::Table, FP::CollectionId),
                b::col(parent, F::Name),
                b::col(FP::Table, FP::Description),
                b::col(parent, F::Decorator),
                b::col(FP::Table, FP::RuntimeValues),
                b::col(FP::Table, FP::FunctionId),
                b::col(parent, F::BasePath),
                b::col(parent, F::StageId),
                b::col(parent, F::StageBasePath),
                b::col(parent, F::StorageVersion),
                b::col(FP::Table, FP::BundleId),
                b::col(FP::Table, FP::Snippet),
                b::col(FP::Table, FP::ValidFrom),
                b::col(FP::Table, FP::DefinedById),
                b::col(FP::Table, FP::Status),
                b::col(parent, F::Connector),
                b::col(parent, F::Connection),
                b::col(parent, F::Enabled),
                b::col(FP::Table, FP::ValidTo),
                b::col(parent, F::FunctionType),
                b::col(parent, F::ParentFunctionId),
                b::col(CollectionsResolved::Table, Collections::Name),
                user_name_or_id(Users::Table, FP::Table, FP::DefinedById),
                b::col(FP::Table, FP::ParentFunctionVersionId)})
      .from(b::table(FP::Table))
      .inner_join(b::table_as(F::Table, parent),
                  b::col(FP::Table, FP::ParentFunctionVersionId).eq(b::col(parent, F::Id)))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(FP::Table, FP::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table(Users::Table), b::col(FP::Table, FP::DefinedById).eq(b::col(Users::Table, Users::Id)));

  // union_all extends plain, so plain is the statement returned; patched is moved in and not used
  // afterwards.
  plain.union_all(std::move(patched));
  return {{plain, "function_versions__with_names"}};
}

}  // namespace qv_schema::schema::current::function_versions
