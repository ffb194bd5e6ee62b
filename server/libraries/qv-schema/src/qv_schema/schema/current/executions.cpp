/*
 * Describes the executions table, its indexes and one view for the schema builder. An execution
 * row holds a numeric id, the project, collection and function version it ran, who triggered it
 * and when, and a status with start and end times. The view joins collection, function version,
 * user and project rows onto each execution and adds per-status counts of its logical function
 * runs.
 */
#include "qv_schema/schema/current/executions.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::executions {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using E = Executions;
using collections::Collections;
using collections::CollectionsResolved;
using functions::Functions;
using logical_function_runs::LogicalFunctionRuns;
using projects::Projects;
using projects::ProjectsResolved;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Three columns get defaults: FunctionId an empty string, TriggerType "M" and Status "S", so
  // inserts that omit them still satisfy NOT NULL. Name, RecursionOptions, ExternalUid, StartedOn
  // and EndedOn may be NULL. FunctionVersionId references the functions table, whose Id is a
  // version id.
  return {create_table(E::Table,
                       {
                           {E::Id, BigInt, NotNull, {}, PrimaryKey},
                           {E::ProjectId, IdText, NotNull},
                           {E::Name, Text, Null},
                           {E::CollectionId, IdText, NotNull},
                           {E::FunctionVersionId, BigInt, NotNull},
                           {E::TriggeredOn, Timestamptz, NotNull},
                           {E::TriggeredById, IdText, NotNull},
                           {E::RecursionOptions, Jsonb, Null},
                           {E::FunctionId, IdText, NotNull, ""},
                           {E::TriggerType, Text, NotNull, "M"},
                           {E::ExternalUid, Text, Null},
                           {E::Status, Text, NotNull, "S"},
                           {E::StartedOn, Timestamptz, Null},
                           {E::EndedOn, Timestamptz, Null},
                       },
                       {
                           {E::CollectionId, Collections::Table},
                           {E::FunctionVersionId, Functions::Table},
                       })};
}

// Id trails TriggeredOn in four of these indexes, which gives rows with the same trigger time a
// fixed order under each prefix.
std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // At most one execution per function and external uid; NULL uids never collide.
  return create_indexes(
      E::Table,
      {
          {"executions___fv_id__trigger_type__triggered_on___idx",
           {E::FunctionVersionId, E::TriggerType, E::TriggeredOn}},
          {"executions___project_id__triggered_on__id___idx", {E::ProjectId, E::TriggeredOn, E::Id}},
          {"executions___project_id__id___idx", {E::ProjectId, E::Id}},
          {"executions___triggered_on__id___idx", {E::TriggeredOn, E::Id}},
          {"executions___collection_id__triggered_on__id___idx", {E::CollectionId, E::TriggeredOn, E::Id}},
          {"executions___project_id__status__triggered_on__id___idx", {E::ProjectId, E::Status, E::TriggeredOn, E::Id}},
          {"executions___function_id__external_uid___idx", {E::FunctionId, E::ExternalUid}, kUnique},
      });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  b::SelectStatement with_names;
  // Every join is a left join, so an execution still appears when its collection, function
  // version, user or project row is absent, with those added columns NULL. The function column
  // comes from the functions row matched by FunctionVersionId, so it is the name of the version
  // that ran, not of the latest one. The run counts are keyed through
  // LogicalFunctionRuns::ExecutionId.
  with_names.column(b::asterisk(E::Table))
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(Functions::Table, Functions::Name), "function")
      .expr_as(user_name_or_id(Users::Table, E::Table, E::TriggeredById), "triggered_by")
      .expr_as(b::col(ProjectsResolved::Table, Projects::Name), "project")
      .expr_as(run_status_counts(LogicalFunctionRuns::ExecutionId, E::Table), "function_run_status_count")
      .from(b::table(E::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(E::Table, E::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table(Functions::Table),
                 b::col(E::Table, E::FunctionVersionId).eq(b::col(Functions::Table, Functions::Id)))
      .left_join(b::table(Users::Table), b::col(E::Table, E::TriggeredById).eq(b::col(Users::Table, Users::Id)))
      .left_join(b::table(ProjectsResolved::Table),
                 b::col(E::Table, E::ProjectId).eq(b::col(ProjectsResolved::Table, Projects::Id)));
  return {{with_names, "executions__with_names"}};
}

}  // namespace qv_schema::schema::current::executions
