/*
 * Builds the step into version 11, in which the functions table gains a required FunctionType and
 * a ParentFunctionId column. The statements run in the order listed. The type column is added
 * nullable, every existing row is set to "R", and only then is the column made NOT NULL; setting
 * NOT NULL first would fail on existing rows.
 */
#include "qv_schema/schema/deltas/v10_to_v11.h"

#include "qv_schema/schema/current/functions.h"
#include "qv_schema/schema/render.h"
#include "qv_schema/schema/sql/columns.h"

namespace qv_schema::schema::deltas::v10_to_v11 {

namespace b = builder;
using current::functions::Functions;

Delta delta() {
  b::TableAlterStatement add_type(Functions::Table);
  add_type.add_column(std::move(b::ColumnDef(Functions::FunctionType).text().null()));
  b::UpdateStatement regular(Functions::Table);
  regular.set(Functions::FunctionType, b::val("R"));
  b::TableAlterStatement require_type(Functions::Table);
  require_type.column_type(Functions::FunctionType, "text").set_not_null(Functions::FunctionType);
  b::TableAlterStatement add_parent(Functions::Table);
  add_parent.add_column(sql::id_column(Functions::ParentFunctionId));
  // The update has no WHERE, so every existing function becomes type R. update_db_version(11)
  // comes last, after all the schema changes. The empty second list means this step retires
  // nothing.
  return {{render::render_schema(std::move(add_type)), render::render_query(std::move(regular)),
           render::render_schema(std::move(require_type)), render::render_schema(std::move(add_parent)),
           render::update_db_version(11)},
          {}};
}

}  // namespace qv_schema::schema::deltas::v10_to_v11
