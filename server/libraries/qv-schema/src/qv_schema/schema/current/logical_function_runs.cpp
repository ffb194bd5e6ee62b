/*
 * Defines the logical function runs table, whose rows each hold a function within an execution,
 * with its trigger, status and group. create_tables sets the columns and the four foreign keys,
 * and create_indices adds lookup indexes and time-ordered listing indexes. create_views joins each
 * run to the names of its function, collection, execution, user, group and project, and to its
 * current physical attempt. create_db_triggers installs a trigger over the allowed Status moves.
 */
#include "qv_schema/schema/current/logical_function_runs.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::logical_function_runs {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using L = LogicalFunctionRuns;
using collections::Collections;
using collections::CollectionsResolved;
using executions::Executions;
using functions::Functions;
using groups::Groups;
using physical_function_runs::PhysicalFunctionRuns;
using projects::Projects;
using projects::ProjectsResolved;
using transactions::Transactions;

namespace {

// Runs listed by (triggered_on, id), optionally within one value of `column`.
Index time_ordered(std::string name, std::optional<b::Iden> column = std::nullopt) {
  // The index starts with no keys so that the optional column, when given, leads. For example,
  // time_ordered(n, L::ProjectId) gives keys (project_id, triggered_on, id), while time_ordered(n)
  // gives (triggered_on, id). Id comes last to break ties between runs triggered at the same
  // instant.
  Index index{std::move(name), {}};
  if (column) index.keys.emplace_back(*column);
  index.keys.emplace_back(L::TriggeredOn);
  index.keys.emplace_back(L::Id);
  return index;
}

}  // namespace

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Only CollectionId, GroupId, ExecutionId and TransactionId are foreign keys. Recoveries
  // defaults to 0, so inserts may omit it.
  return {create_table(L::Table,
                       {
                           {L::Id, BigInt, NotNull, {}, PrimaryKey},
                           {L::ProjectId, IdText, NotNull},
                           {L::CollectionId, IdText, NotNull},
                           {L::ExecutionId, BigInt, NotNull},
                           {L::TransactionId, BigInt, NotNull},
                           {L::FunctionId, IdText, NotNull},
                           {L::FunctionVersionId, BigInt, NotNull},  // no foreign key
                           {L::Trigger, Text, NotNull},
                           {L::TriggeredOn, Timestamptz, NotNull},
                           {L::TriggeredById, IdText, NotNull},
                           {L::Status, Text, NotNull},
                           {L::GroupId, IdText, NotNull},
                           {L::Recoveries, Integer, NotNull, 0},
                       },
                       {
                           {L::CollectionId, Collections::Table},
                           {L::GroupId, Groups::Table},
                           {L::ExecutionId, Executions::Table},
                           {L::TransactionId, Transactions::Table},
                       })};
}

// The unique (ExecutionId, FunctionId) index makes a second insert for the same pair fail. The
// five time_ordered indexes serve listings by time, either overall or per project, collection,
// execution or transaction.
std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // At most one logical run per function and execution.
  return create_indexes(
      L::Table,
      {
          {"logical_function_runs___group_id__project_id___idx", {L::GroupId, L::ProjectId}},
          {"logical_function_runs___status__project_id__triggered_on___idx", {L::Status, L::ProjectId, L::TriggeredOn}},
          {"logical_function_runs___project_id__id___idx", {L::ProjectId, L::Id}},
          {"logical_function_runs___function_version_id___idx", {L::FunctionVersionId}},
          {"logical_function_runs___execution_id__function_id___idx", {L::ExecutionId, L::FunctionId}, kUnique},
          {"logical_function_runs___function_id__triggered_on__id___idx", {L::FunctionId, L::TriggeredOn, L::Id}},
          {"logical_function_runs___execution_id__status___idx", {L::ExecutionId, L::Status}},
          {"logical_function_runs___transaction_id__status___idx", {L::TransactionId, L::Status}},
          time_ordered("logical_function_runs___triggered_on__id___idx"),
          time_ordered("logical_function_runs___project_id__triggered_on__id___idx", L::ProjectId),
          time_ordered("logical_function_runs___collection_id__triggered_on__id___idx", L::CollectionId),
          time_ordered("logical_function_runs___execution_id__triggered_on__id___idx", L::ExecutionId),
          time_ordered("logical_function_runs___transaction_id__triggered_on__id___idx", L::TransactionId),
      });
}

// Every join is a left join, so a run still appears when its collection, group, project, function
// version, execution, user or attempt has no matching row; those columns are then null.
// FunctionVersionId is matched against Functions::Id, so the name column comes from the function
// version row.
std::vector<sql::view::ViewDef> Defs::create_views() const {
  using P = PhysicalFunctionRuns;
  // This alias is used by both the Groups join condition and the group column, so the two must
  // name the same string.
  const char* groups_for_lfr = "groups_for_lfr";
  b::SelectStatement with_names;
  with_names.column(b::asterisk(L::Table))
      .expr_as(b::col(Functions::Table, Functions::Name), "name")
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(Executions::Table, Executions::Name), "execution")
      .expr_as(user_name_or_id(Users::Table, L::Table, L::TriggeredById), "triggered_by")
      .expr_as(b::col(groups_for_lfr, Groups::Name), "group")
      .expr_as(b::col(ProjectsResolved::Table, Projects::Name), "project")
      .expr_as(b::col(P::Table, P::Id), "physical_function_run_id")
      .expr_as(b::col(P::Table, P::StartedOn), P::StartedOn)
      .expr_as(b::col(P::Table, P::EndedOn), P::EndedOn)
      .expr_as(b::col(P::Table, P::Status), "physical_status")
      .expr_as(b::col(P::Table, P::FunctionVersionPatchId), P::FunctionVersionPatchId)
      .from(b::table(L::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(L::Table, L::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table_as(Groups::Table, groups_for_lfr),
                 b::col(L::Table, L::GroupId).eq(b::col(groups_for_lfr, Groups::Id)))
      .left_join(b::table(ProjectsResolved::Table),
                 b::col(L::Table, L::ProjectId).eq(b::col(ProjectsResolved::Table, Projects::Id)))
      .left_join(b::table(Functions::Table),
                 b::col(L::Table, L::FunctionVersionId).eq(b::col(Functions::Table, Functions::Id)))
      .left_join(b::table(Executions::Table),
                 b::col(L::Table, L::ExecutionId).eq(b::col(Executions::Table, Executions::Id)))
      .left_join(b::table(Users::Table), b::col(L::Table, L::TriggeredById).eq(b::col(Users::Table, Users::Id)))
      // the current attempt only
      .left_join(b::table(P::Table), b::col(P::Table, P::LogicalFunctionRunId)
                                         .eq(b::col(L::Table, L::Id))
                                         .and_(b::col(P::Table, P::ValidTo).eq(b::custom("'infinity'::timestamptz"))));
  // Without the ValidTo = 'infinity' condition on the last join, a run with several attempts would
  // appear once per attempt. With it, each run appears once, and the physical columns are null
  // when there is no such attempt.
  return {{with_names, "function_runs__with_names"}};
}

std::vector<Derived> Defs::create_db_triggers() const {
  using sql::trigger::StatusPair;
  // These are the allowed (from, to) Status pairs handed to the transitions trigger. In this list
  // Y and X appear only as targets, so no pair leaves them, and Y is reached only from C. For
  // example, a run in R may move to D, E, F, H, RS or X, but not back to RR; RS leads only to RR,
  // H or X.
  const std::vector<StatusPair> moves = {
      {"S", "RR"}, {"S", "H"},  {"S", "RS"},  {"S", "X"},  {"RR", "S"},  {"RR", "R"}, {"RR", "E"},
      {"RR", "F"}, {"RR", "H"}, {"RR", "RS"}, {"RR", "X"}, {"RS", "RR"}, {"RS", "H"}, {"RS", "X"},
      {"R", "D"},  {"R", "E"},  {"R", "F"},   {"R", "H"},  {"R", "RS"},  {"R", "X"},  {"D", "C"},
      {"D", "H"},  {"D", "RS"}, {"D", "X"},   {"C", "Y"},  {"E", "H"},   {"E", "RS"}, {"E", "X"},
      {"F", "D"},  {"F", "H"},  {"F", "RS"},  {"F", "X"},  {"H", "RS"},  {"H", "X"},
  };
  // This is the only trigger for this table; it watches L::Status on L::Table under the name
  // logical_function_runs__transitions.
  return {
      sql::trigger::TransitionsTriggerDef{"logical_function_runs__transitions", L::Table, L::Status, moves}.derived()};
}

}  // namespace qv_schema::schema::current::logical_function_runs
