/*
 * Builds the version 4 logical_function_run_inputs table. Each row links a logical function run to
 * the logical table data version it required, and also records the execution, transaction and
 * collection it belongs to. Three non-unique single-column indexes support lookups by run, by
 * execution and by required data version.
 */
#include "qv_schema/schema/archive/v4/logical_function_run_inputs.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/logical_function_runs.h"
#include "qv_schema/schema/archive/v4/logical_table_data_versions.h"
#include "qv_schema/schema/archive/v4/transactions.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::logical_function_run_inputs {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using I = LogicalFunctionRunInputs;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // The required data version, input index and dependency position may be NULL, but
  // RequirementVersionPos may not. Each of the five Id columns other than Id and ProjectId
  // references its own table.
  return {create_table(
      I::Table,
      {
          {I::Id, Text, NotNull, {}, PrimaryKey},
          {I::ProjectId, Text, NotNull},
          {I::CollectionId, Text, NotNull},
          {I::ExecutionId, Text, NotNull},
          {I::TransactionId, Text, NotNull},
          {I::LogicalFunctionRunId, Text, NotNull},
          {I::RequirementLogicalTableDataVersionId, Text, Null},
          {I::RequirementInputIdx, Integer, Null},
          {I::RequirementDependencyPos, Integer, Null},
          {I::RequirementVersionPos, Integer, NotNull},
      },
      {
          {I::CollectionId, collections::Collections::Table},
          {I::ExecutionId, executions::Executions::Table},
          {I::TransactionId, transactions::Transactions::Table},
          {I::LogicalFunctionRunId, logical_function_runs::LogicalFunctionRuns::Table},
          {I::RequirementLogicalTableDataVersionId, logical_table_data_versions::LogicalTableDataVersions::Table},
      })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // None of these indexes is unique, so nothing here stops a run from listing the same requirement
  // twice.
  return create_indexes(
      I::Table,
      {
          {"logical_function_run_inputs___logical_function_run_id___idx", {I::LogicalFunctionRunId}},
          {"logical_function_run_inputs___execution_id___idx", {I::ExecutionId}},
          {"lfri___requirement_logical_table_data_version_id___idx", {I::RequirementLogicalTableDataVersionId}},
      });
}

}  // namespace qv_schema::schema::archive::v4::logical_function_run_inputs
