/*
 * Defines the workers table, its indexes, a view and a database trigger that limits how Status may
 * change. Each worker belongs to a project, a collection and a function version, and may point at
 * an execution, a transaction and a physical function run. Failures and RetryAt hold retry state.
 * The view adds names from the related tables and shows only enabled workers. create_db_triggers
 * builds one transitions trigger on Status, whose list of moves is chosen by WorkerType, with
 * separate lists for F, CT and ST.
 */
#include "qv_schema/schema/current/workers.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::workers {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using W = Workers;
using collections::Collections;
using collections::CollectionsResolved;
using connections::Connections;
using executions::Executions;
using functions::Functions;
using logical_function_runs::LogicalFunctionRuns;
using physical_function_runs::PhysicalFunctionRuns;
using projects::Projects;
using projects::ProjectsResolved;
using transactions::Transactions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // ExecutionId, TransactionId and PhysicalFunctionRunId are nullable, and SQL skips the
  // foreign-key check when the value is null, so a worker can exist without them. Failures
  // defaults to 0, the same value the step into 13 gives existing rows.
  return {create_table(W::Table,
                       {
                           {W::Id, BigInt, NotNull, {}, PrimaryKey},
                           {W::ProjectId, IdText, NotNull},
                           {W::CollectionId, IdText, NotNull},
                           {W::ExecutionId, BigInt, Null},
                           {W::TransactionId, BigInt, Null},
                           {W::FunctionVersionId, BigInt, NotNull},
                           {W::PhysicalFunctionRunId, BigInt, Null},
                           {W::StartedOn, Timestamptz, Null},
                           {W::EndedOn, Timestamptz, Null},
                           {W::Status, Text, NotNull},
                           {W::WorkerType, Text, NotNull},  // selects the status moves
                           {W::WorkerEnabled, Boolean, NotNull},
                           {W::WorkerConfig, Text, Null},
                           {W::Failures, Integer, NotNull, 0},
                           {W::RetryAt, Timestamptz, Null},
                           {W::DestinationWriteOn, Timestamptz, Null},
                       },
                       {
                           {W::CollectionId, Collections::Table},
                           {W::ExecutionId, Executions::Table},
                           {W::TransactionId, Transactions::Table},
                           {W::FunctionVersionId, Functions::Table},
                           {W::PhysicalFunctionRunId, PhysicalFunctionRuns::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The enabled, type, status, project, id index starts with WorkerEnabled, the column the view
  // filters on. Like most of these indexes, it ends in Id, so rows with equal leading values keep
  // a fixed order.
  return create_indexes(
      W::Table,
      {
          {"workers___collection_id___idx", {W::CollectionId}},
          {"workers___function_version_id__worker_type___idx", {W::FunctionVersionId, W::WorkerType}},
          {"workers___enabled__worker_type__status__project_id__id___idx",
           {W::WorkerEnabled, W::WorkerType, W::Status, W::ProjectId, W::Id}},
          {"workers___started_on__id___idx", {W::StartedOn, W::Id}},
          {"workers___project_id__started_on__id___idx", {W::ProjectId, W::StartedOn, W::Id}},
          {"workers___project_id__status__started_on__id___idx", {W::ProjectId, W::Status, W::StartedOn, W::Id}},
          {"workers___project_id__id___idx", {W::ProjectId, W::Id}},
          {"workers___physical_function_run_id___idx", {W::PhysicalFunctionRunId}},
      });
}

// The logical function run is matched on two columns: the worker's ExecutionId and the function's
// FunctionId. That join reads from Functions and must come after the Functions join. A worker with
// no execution therefore gets a null logical_function_run_id. Connections is reached through
// CollectionsResolved's ConnectionId, not through the worker.
std::vector<sql::view::ViewDef> Defs::create_views() const {
  using L = LogicalFunctionRuns;
  using P = PhysicalFunctionRuns;
  b::SelectStatement with_names;
  // The final and_where drops workers whose WorkerEnabled is false, so they never appear in this
  // view even though the table keeps them. Several columns reuse the source column's own name as
  // their alias, for example ConnectionId and FunctionId.
  with_names.column(b::asterisk(W::Table))
      .expr_as(b::col(L::Table, L::Id), "logical_function_run_id")
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(CollectionsResolved::Table, Collections::ConnectionId), Collections::ConnectionId)
      .expr_as(b::col(Connections::Table, Connections::Kind), "connection")
      .expr_as(b::col(Executions::Table, Executions::Name), "execution")
      .expr_as(b::col(Functions::Table, Functions::FunctionId), Functions::FunctionId)
      .expr_as(b::col(Functions::Table, Functions::Name), "function")
      .expr_as(b::col(Functions::Table, Functions::Enabled), Functions::Enabled)
      .expr_as(b::col(ProjectsResolved::Table, Projects::Name), "project")
      .expr_as(b::col(P::Table, P::FunctionVersionPatchId), P::FunctionVersionPatchId)
      .from(b::table(W::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(W::Table, W::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(
          b::table(Connections::Table),
          b::col(CollectionsResolved::Table, Collections::ConnectionId).eq(b::col(Connections::Table, Connections::Id)))
      .left_join(b::table(Executions::Table),
                 b::col(W::Table, W::ExecutionId).eq(b::col(Executions::Table, Executions::Id)))
      .left_join(b::table(Functions::Table),
                 b::col(W::Table, W::FunctionVersionId).eq(b::col(Functions::Table, Functions::Id)))
      .left_join(b::table(L::Table),
                 b::col(W::Table, W::ExecutionId)
                     .eq(b::col(L::Table, L::ExecutionId))
                     .and_(b::col(Functions::Table, Functions::FunctionId).eq(b::col(L::Table, L::FunctionId))))
      .left_join(b::table(P::Table), b::col(W::Table, W::PhysicalFunctionRunId).eq(b::col(P::Table, P::Id)))
      .left_join(b::table(ProjectsResolved::Table),
                 b::col(W::Table, W::ProjectId).eq(b::col(ProjectsResolved::Table, Projects::Id)))
      .and_where(b::col(W::Table, W::WorkerEnabled).eq(b::val(true)));
  return {{with_names, "workers__with_names"}};
}

std::vector<Derived> Defs::create_db_triggers() const {
  using sql::trigger::StatusPair;
  // 'ST' moves are those of 'CT' without D to R and F to D.
  const std::vector<StatusPair> f = {{"RR", "R"}, {"RR", "F"}, {"R", "D"}, {"R", "F"}};
  // From each working status (RR, R, D, F) there is a move to SPS. SPS leads to SP either directly
  // or through SPR, and S can also go straight to SP. No list has a move out of SP.
  const std::vector<StatusPair> ct = {
      {"S", "RR"},  {"RR", "R"},  {"RR", "F"},  {"R", "D"},     {"R", "F"},    {"D", "R"},
      {"D", "F"},   {"F", "R"},   {"F", "D"},   {"S", "SP"},    {"S", "SPS"},  {"RR", "SPS"},
      {"R", "SPS"}, {"D", "SPS"}, {"F", "SPS"}, {"SPS", "SPR"}, {"SPS", "SP"}, {"SPR", "SP"},
  };
  const std::vector<StatusPair> st = {
      {"S", "RR"},  {"RR", "R"},    {"RR", "F"},   {"R", "D"},    {"R", "F"},   {"D", "F"},
      {"F", "R"},   {"S", "SP"},    {"S", "SPS"},  {"RR", "SPS"}, {"R", "SPS"}, {"D", "SPS"},
      {"F", "SPS"}, {"SPS", "SPR"}, {"SPS", "SP"}, {"SPR", "SP"},
  };
  // The trigger is named workers__transitions and watches W::Status on W::Table. ScopedTransitions
  // picks the list by the row's WorkerType, and no list is given for any type other than F, CT or
  // ST.
  return {sql::trigger::TransitionsTriggerDef{
      "workers__transitions", W::Table, W::Status,
      sql::trigger::ScopedTransitions{W::WorkerType, {{"F", f}, {"CT", ct}, {"ST", st}}}}
              .derived()};
}

}  // namespace qv_schema::schema::current::workers
