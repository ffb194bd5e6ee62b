/*
 * Declares the transactions table, its indexes and one view for the schema builder, all driven by
 * the Tx identifier constants. create_tables gives the columns, with a big-integer primary key and
 * foreign keys to collections, executions and groups. create_indices adds composite indexes that
 * mostly end in the id, so rows with equal leading values still have a fixed order. create_views
 * joins each transaction to the names of its collection, execution, triggering user, group and
 * project, so that view can only be created once those tables and the resolved collection and
 * project tables exist.
 */
#include "qv_schema/schema/current/transactions.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::transactions {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using Tx = Transactions;
using collections::Collections;
using collections::CollectionsResolved;
using executions::Executions;
using groups::Groups;
using logical_function_runs::LogicalFunctionRuns;
using projects::Projects;
using projects::ProjectsResolved;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // Status defaults to "S", so an insert that leaves it out gets that value. StartedOn and EndedOn
  // are the only nullable columns. ProjectId and TriggeredById carry no foreign key here, unlike
  // CollectionId, ExecutionId and GroupId.
  return {create_table(Tx::Table,
                       {
                           {Tx::Id, BigInt, NotNull, {}, PrimaryKey},
                           {Tx::ProjectId, IdText, NotNull},
                           {Tx::CollectionId, IdText, NotNull},
                           {Tx::ExecutionId, BigInt, NotNull},
                           {Tx::TransactionBy, Text, NotNull},
                           {Tx::TransactionKey, Text, NotNull},
                           {Tx::TriggeredOn, Timestamptz, NotNull},
                           {Tx::TriggeredById, IdText, NotNull},
                           {Tx::GroupId, IdText, NotNull},
                           {Tx::Status, Text, NotNull, "S"},
                           {Tx::StartedOn, Timestamptz, Null},
                           {Tx::EndedOn, Timestamptz, Null},
                       },
                       {
                           {Tx::CollectionId, Collections::Table},
                           {Tx::ExecutionId, Executions::Table},
                           {Tx::GroupId, Groups::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // Every index except the group one ends in Id, which gives a total order among rows that share
  // the leading columns. The project, status, triggered_on index matches filtering by status
  // within one project in time order.
  return create_indexes(
      Tx::Table,
      {
          {"transactions___group_id__project_id___idx", {Tx::GroupId, Tx::ProjectId}},
          {"transactions___execution_id__triggered_on__id___idx", {Tx::ExecutionId, Tx::TriggeredOn, Tx::Id}},
          {"transactions___project_id__id___idx", {Tx::ProjectId, Tx::Id}},
          {"transactions___project_id__triggered_on__id___idx", {Tx::ProjectId, Tx::TriggeredOn, Tx::Id}},
          {"transactions___triggered_on__id___idx", {Tx::TriggeredOn, Tx::Id}},
          {"transactions___project_id__status__triggered_on__id___idx",
           {Tx::ProjectId, Tx::Status, Tx::TriggeredOn, Tx::Id}},
          {"transactions___project_id__started_on__id___idx", {Tx::ProjectId, Tx::StartedOn, Tx::Id}},
      });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  // Every join is a left join, so a transaction still appears when its collection, execution,
  // user, project or group row is missing, with that name column null. Groups is joined under the
  // alias held in groups_for_transactions, and the "group" column must read from that same alias.
  const char* groups_for_transactions = "groups_for_transactions";
  b::SelectStatement with_names;
  // triggered_by comes from the shared user_name_or_id helper over the users join.
  // function_run_status_count comes from run_status_counts, keyed by
  // LogicalFunctionRuns::TransactionId against this table; its SQL is built in shared.h.
  with_names.column(b::asterisk(Tx::Table))
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(Executions::Table, Executions::Name), "execution")
      .expr_as(user_name_or_id(Users::Table, Tx::Table, Tx::TriggeredById), "triggered_by")
      .expr_as(b::col(groups_for_transactions, Groups::Name), "group")
      .expr_as(b::col(ProjectsResolved::Table, Projects::Name), "project")
      .expr_as(run_status_counts(LogicalFunctionRuns::TransactionId, Tx::Table), "function_run_status_count")
      .from(b::table(Tx::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(Tx::Table, Tx::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table(Executions::Table),
                 b::col(Tx::Table, Tx::ExecutionId).eq(b::col(Executions::Table, Executions::Id)))
      .left_join(b::table(Users::Table), b::col(Tx::Table, Tx::TriggeredById).eq(b::col(Users::Table, Users::Id)))
      .left_join(b::table(ProjectsResolved::Table),
                 b::col(Tx::Table, Tx::ProjectId).eq(b::col(ProjectsResolved::Table, Projects::Id)))
      .left_join(b::table_as(Groups::Table, groups_for_transactions),
                 b::col(Tx::Table, Tx::GroupId).eq(b::col(groups_for_transactions, Groups::Id)));
  // The second member is the SQL name the view is created under.
  return {{with_names, "transactions__with_names"}};
}

}  // namespace qv_schema::schema::current::transactions
