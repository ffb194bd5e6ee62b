/*
 * Adds base_path to physical function runs in three steps whose order matters. The column is added
 * as nullable, every row is filled, and only then is NOT NULL set, which would fail if any row
 * were still NULL.
 */
#include "qv_schema/schema/deltas/v2_to_v3.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/physical_function_runs.h"
#include "qv_schema/schema/archive/v4/projects.h"
#include "qv_schema/schema/render.h"

namespace qv_schema::schema::deltas::v2_to_v3 {

namespace b = builder;
using archive::v4::collections::Collections;
using archive::v4::functions::Functions;
using archive::v4::projects::Projects;
using P = archive::v4::physical_function_runs::PhysicalFunctionRuns;

namespace {

// (SELECT "t"."base_path" FROM "t" WHERE "t"."id" = "physical_function_runs"."<column>")
template <IdentifierEnum E>
b::Expr base_path_of(P column) {
  // This is a correlated subquery on the outer physical_function_runs row, so it only works inside
  // the UPDATE on that table.
  b::SelectStatement select;
  select.column(b::col(E::Table, E::BasePath))
      .from(b::table(E::Table))
      .and_where(b::col(E::Table, E::Id).eq(b::col(P::Table, column)));
  return b::subquery(std::move(select));
}

}  // namespace

Delta delta() {
  b::TableAlterStatement add(P::Table);
  add.add_column(std::move(b::ColumnDef(P::BasePath).text().null()));
  b::UpdateStatement fill(P::Table);
  fill.set(P::BasePath,
           b::coalesce({base_path_of<Functions>(P::FunctionVersionId), base_path_of<Collections>(P::CollectionId),
                        base_path_of<Projects>(P::ProjectId), b::val("")}));
  // The trailing empty-string value in the COALESCE leaves no row NULL, so SET NOT NULL succeeds
  // even for runs that match no function version, collection or project.
  b::TableAlterStatement required(P::Table);
  required.column_type(P::BasePath, "text").set_not_null(P::BasePath);
  // The empty second member means this delta retires nothing.
  return {{render::render_schema(std::move(add)), render::render_query(std::move(fill)),
           render::render_schema(std::move(required)), render::update_db_version(3)},
          {}};
}

}  // namespace qv_schema::schema::deltas::v2_to_v3
