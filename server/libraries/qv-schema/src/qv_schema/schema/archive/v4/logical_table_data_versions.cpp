/*
 * Builds the version 4 logical_table_data_versions table. Each row records a version of a table's
 * data within an execution and a transaction, optionally tied to the logical function run that
 * produced it. Five non-unique indexes support lookups on it.
 */
#include "qv_schema/schema/archive/v4/logical_table_data_versions.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/groups.h"
#include "qv_schema/schema/archive/v4/logical_function_runs.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/archive/v4/transactions.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::logical_table_data_versions {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using Lt = LogicalTableDataVersions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // ProducerLogicalFunctionRunId and FunctionParamPos are nullable, so a version need not come
  // from a function run. CollectionId is the only key declared in this list.
  auto statement = create_table(Lt::Table,
                                {
                                    {Lt::Id, Text, NotNull, {}, PrimaryKey},
                                    {Lt::ProjectId, Text, NotNull},
                                    {Lt::CollectionId, Text, NotNull},
                                    {Lt::ExecutionId, Text, NotNull},
                                    {Lt::TransactionId, Text, NotNull},
                                    {Lt::TableId, Text, NotNull},
                                    {Lt::ProducerLogicalFunctionRunId, Text, Null},
                                    {Lt::FunctionParamPos, Integer, Null},
                                    {Lt::Private, Boolean, NotNull},
                                    {Lt::TriggeredOn, Timestamptz, NotNull},
                                    {Lt::TriggeredById, Text, NotNull},
                                    {Lt::GroupId, Text, NotNull},
                                },
                                {
                                    {Lt::CollectionId, collections::Collections::Table},
                                });
  // The other four keys are added after create_table. GroupId goes through project_reference
  // because groups are keyed by (ProjectId, Id), while the execution, transaction and producer-run
  // keys use reference on single ids.
  statement.foreign_key(project_reference(Lt::GroupId, groups::Groups::Table))
      .foreign_key(reference(Lt::ExecutionId, executions::Executions::Table))
      .foreign_key(reference(Lt::TransactionId, transactions::Transactions::Table))
      .foreign_key(reference(Lt::ProducerLogicalFunctionRunId, logical_function_runs::LogicalFunctionRuns::Table));
  return {statement};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The (TableId, TriggeredOn, Id) index serves per-table history in time order, with Id breaking
  // ties between equal timestamps. The producer index finds the versions that a given run wrote.
  return create_indexes(
      Lt::Table,
      {
          {"logical_table_data_versions___project_id__group_id___idx", {Lt::ProjectId, Lt::GroupId}},
          {"logical_table_data_versions___table_id__triggered_on__id___idx", {Lt::TableId, Lt::TriggeredOn, Lt::Id}},
          {"ltdv___producer_logical_function_run_id___idx", {Lt::ProducerLogicalFunctionRunId}},
          {"logical_table_data_versions___execution_id__table_id___idx", {Lt::ExecutionId, Lt::TableId}},
          {"logical_table_data_versions___project_id__id___idx", {Lt::ProjectId, Lt::Id}},
      });
}

}  // namespace qv_schema::schema::archive::v4::logical_table_data_versions
