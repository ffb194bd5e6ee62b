/*
 * Declares the version 4 layout of the archived executions table: its columns with nullability and
 * defaults, foreign keys to collections and functions, three indexes, and views reused unchanged
 * from the current executions definition. Each Defs method builds new statements and shares no
 * state, so the methods can be called in any order.
 */
#include "qv_schema/schema/archive/v4/executions.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/current/executions.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::executions {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using E = Executions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // FunctionId and TriggerType are NOT NULL but carry fixed defaults ('' and 'M'), so inserts that
  // omit them still succeed. FunctionVersionId references the functions table, whose rows are
  // individual versions.
  return {create_table(E::Table,
                       {
                           {E::Id, Text, NotNull, {}, PrimaryKey},
                           {E::ProjectId, Text, NotNull},
                           {E::Name, Text, Null},
                           {E::CollectionId, Text, NotNull},
                           {E::FunctionVersionId, Text, NotNull},
                           {E::TriggeredOn, Timestamptz, NotNull},
                           {E::TriggeredById, Text, NotNull},
                           {E::RecursionOptions, Jsonb, Null},
                           {E::FunctionId, Text, NotNull, ""},
                           {E::TriggerType, Text, NotNull, "M"},
                           {E::ExternalUid, Text, Null},
                       },
                       {
                           {E::CollectionId, collections::Collections::Table},
                           {E::FunctionVersionId, functions::Functions::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The unique (FunctionId, ExternalUid) index blocks a repeated external id per function only
  // when ExternalUid is set, because PostgreSQL's default treats NULLs in a unique index as never
  // equal.
  return create_indexes(E::Table,
                        {
                            {"executions___fv_id__trigger_type__triggered_on___idx",
                             {E::FunctionVersionId, E::TriggerType, E::TriggeredOn}},
                            {"executions___project_id__id___idx", {E::ProjectId, E::Id}},
                            {"executions___function_id__external_uid___idx", {E::FunctionId, E::ExternalUid}, kUnique},
                        });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  return current::executions::Defs().create_views();
}

}  // namespace qv_schema::schema::archive::v4::executions
