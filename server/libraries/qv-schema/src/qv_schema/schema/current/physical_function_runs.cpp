/*
 * Defines the physical function runs table, where each row is one attempt of a logical function
 * run. Attempts are kept as a versioned history over ValidFrom and ValidTo, with the current one
 * marked by ValidTo 'infinity'. create_tables and create_indices set the columns, foreign keys and
 * indexes, and create_views joins attempts to readable names. create_db_triggers installs three
 * triggers: one that closes the previous version, one that blocks a new attempt while the current
 * one is still in progress, and one over the allowed Status moves.
 */
#include "qv_schema/schema/current/physical_function_runs.h"

#include <fmt/format.h>

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::physical_function_runs {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using P = PhysicalFunctionRuns;
using collections::Collections;
using collections::CollectionsResolved;
using connections::Connections;
using executions::Executions;
using function_patches::FunctionPatches;
using functions::Functions;
using logical_function_runs::LogicalFunctionRuns;
using projects::Projects;
using projects::ProjectsResolved;

namespace {

// A new attempt of a run may start only after the current attempt has left
// RR, DP and R. It takes the same per-run lock as the version-closing trigger,
// so the check and the closing cannot interleave with another insert.
Derived open_after_end() {
  // The format arguments are {0} the trigger name, {1} the table, {2} the logical run column, {3}
  // ValidTo, {4} Status and {5} the in-progress status list. The lock key hashes the table name, a
  // colon and the new row's run id, so all inserts for one run serialize on one key.
  // pg_advisory_xact_lock holds that lock until the transaction ends.
  std::string name = fmt::format("{}__open_after_end", name_of(P::Table));
  std::string table(name_of(P::Table));
  std::string key(name_of(P::LogicalFunctionRunId));
  // For example, inserting an attempt for run 42 while its current attempt is in R raises the
  // exception, while the insert passes once that attempt is in D or F. The drop pair removes the
  // trigger before its function, because PostgreSQL refuses to drop a function that a trigger
  // still uses.
  return Derived{
      {fmt::format("CREATE OR REPLACE FUNCTION {0}_fn() RETURNS TRIGGER AS $$\n"
                   "BEGIN\n"
                   "  PERFORM pg_advisory_xact_lock(hashtextextended('{1}:' || NEW.{2}, 0));\n"
                   "  IF EXISTS (SELECT 1 FROM {1} WHERE {2} = NEW.{2} AND {3} = 'infinity' AND {4} IN ({5})) THEN\n"
                   "    RAISE EXCEPTION '{1}: % still has an open version in progress', NEW.{2};\n"
                   "  END IF;\n"
                   "  RETURN NEW;\n"
                   "END;\n"
                   "$$ LANGUAGE plpgsql",
                   name, table, key, name_of(P::ValidTo), name_of(P::Status), "'RR', 'DP', 'R'"),
       fmt::format("CREATE TRIGGER {0} BEFORE INSERT ON {1}\n"
                   "FOR EACH ROW EXECUTE FUNCTION {0}_fn()",
                   name, table)},
      {sql::trigger::drop_trigger(name, table), sql::trigger::drop_trigger_function(name)},
  };
}

}  // namespace

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // DispatchedOn, StartedOn, EndedOn and FunctionVersionPatchId may be null. ValidTo is NOT NULL,
  // so the current attempt is marked by the 'infinity' timestamp rather than by null.
  return {create_table(P::Table,
                       {
                           {P::Id, BigInt, NotNull, {}, PrimaryKey},
                           {P::ProjectId, IdText, NotNull},
                           {P::CollectionId, IdText, NotNull},
                           {P::FunctionVersionId, BigInt, NotNull},
                           {P::FunctionVersionPatchId, BigInt, Null},
                           {P::ExecutionId, BigInt, NotNull},
                           {P::TransactionId, BigInt, NotNull},  // no foreign key
                           {P::ValidFrom, Timestamptz, NotNull},
                           {P::TriggeredById, IdText, NotNull},
                           {P::Trigger, Text, NotNull},
                           {P::DispatchedOn, Timestamptz, Null},
                           {P::StartedOn, Timestamptz, Null},
                           {P::EndedOn, Timestamptz, Null},
                           {P::FunctionId, IdText, NotNull, ""},
                           {P::Status, Text, NotNull},
                           {P::BasePath, Text, NotNull},
                           {P::LogicalFunctionRunId, BigInt, NotNull},  // logical key
                           {P::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {P::LogicalFunctionRunId, LogicalFunctionRuns::Table},
                           {P::CollectionId, Collections::Table},
                           {P::FunctionVersionId, Functions::Table},
                           {P::FunctionVersionPatchId, FunctionPatches::Table},
                           {P::ExecutionId, Executions::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The unique index on LogicalFunctionRunId is limited by current_version<P>(), so only one row
  // per run may match it, while older versions may repeat the run id. The (LogicalFunctionRunId,
  // ValidFrom, Id) index lists a run's attempts in order.
  return create_indexes(
      P::Table,
      {
          {"pfr___status__project_id__valid_from___idx", {P::Status, P::ProjectId, P::ValidFrom}},
          {"pfr___status__project_id__dispatched_on___idx", {P::Status, P::ProjectId, P::DispatchedOn}},
          {"pfr___project_id__execution_id__started_on__ended_on___idx",
           {P::ProjectId, P::ExecutionId, P::StartedOn, P::EndedOn}},
          {"pfr___project_id__transaction_id__started_on__ended_on___idx",
           {P::ProjectId, P::TransactionId, P::StartedOn, P::EndedOn}},
          {"pfr___function_version_patch_id___idx", {P::FunctionVersionPatchId}},
          {"pfr___function_version_id___idx", {P::FunctionVersionId}},
          {"pfr___project_id__id___idx", {P::ProjectId, P::Id}},
          {"pfr___logical_function_run_id___current_uidx", {P::LogicalFunctionRunId}, kUnique, current_version<P>()},
          {"pfr___logical_function_run_id__valid_from__id___idx", {P::LogicalFunctionRunId, P::ValidFrom, P::Id}},
      });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  // All joins are left joins, so an attempt with no matching collection, connection, project,
  // function version, execution or user still appears, with nulls in those columns. The
  // Connections join reads CollectionsResolved, so it must come after that join.
  b::SelectStatement with_names;
  with_names.column(b::asterisk(P::Table))
      .expr_as(b::col(Functions::Table, Functions::Name), "name")
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(CollectionsResolved::Table, Collections::ConnectionId), Collections::ConnectionId)
      .expr_as(b::col(Connections::Table, Connections::Kind), "connection")
      .expr_as(b::col(ProjectsResolved::Table, Projects::Name), "project")
      .expr_as(b::col(Executions::Table, Executions::Name), "execution")
      .expr_as(b::col(Executions::Table, Executions::FunctionVersionId), "execution_function_version_id")
      .expr_as(b::col(Functions::Table, Functions::StorageVersion), Functions::StorageVersion)
      .expr_as(user_name_or_id(Users::Table, P::Table, P::TriggeredById), "triggered_by")
      .from(b::table(P::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(P::Table, P::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(
          b::table(Connections::Table),
          b::col(CollectionsResolved::Table, Collections::ConnectionId).eq(b::col(Connections::Table, Connections::Id)))
      .left_join(b::table(ProjectsResolved::Table),
                 b::col(P::Table, P::ProjectId).eq(b::col(ProjectsResolved::Table, Projects::Id)))
      .left_join(b::table(Functions::Table),
                 b::col(P::Table, P::FunctionVersionId).eq(b::col(Functions::Table, Functions::Id)))
      .left_join(b::table(Executions::Table),
                 b::col(P::Table, P::ExecutionId).eq(b::col(Executions::Table, Executions::Id)))
      .left_join(b::table(Users::Table), b::col(P::Table, P::TriggeredById).eq(b::col(Users::Table, Users::Id)));
  return {{with_names, "physical_function_runs__with_names"}};
}

std::vector<Derived> Defs::create_db_triggers() const {
  // RR goes to DP or F, DP goes to R or F, and R goes to D or F. D and F appear only as targets,
  // so no pair leaves them, and F is reachable from each of the other three statuses.
  const std::vector<sql::trigger::StatusPair> moves = {
      {"RR", "DP"}, {"RR", "F"}, {"DP", "R"}, {"DP", "F"}, {"R", "D"}, {"R", "F"},
  };
  // scd2_close is keyed on LogicalFunctionRunId, the same column that the open_after_end lock and
  // check use.
  return {
      scd2_close(P::LogicalFunctionRunId).derived(), open_after_end(),
      sql::trigger::TransitionsTriggerDef{"physical_function_runs__transitions", P::Table, P::Status, moves}.derived()};
}

}  // namespace qv_schema::schema::current::physical_function_runs
