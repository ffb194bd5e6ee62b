/*
 * Declares the table that records the input requirements each logical function run was run with,
 * along with its lookup indexes. create_tables builds one table keyed by a text id. Foreign keys
 * tie each row to its collection, execution, transaction and logical run, and, when set, to a
 * required logical table data version. create_indices then adds one index for each of the three id
 * columns that lookups start from.
 */
#include "qv_schema/schema/current/logical_function_run_inputs.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::logical_function_run_inputs {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using I = LogicalFunctionRunInputs;
using collections::Collections;
using executions::Executions;
using logical_function_runs::LogicalFunctionRuns;
using logical_table_data_versions::LogicalTableDataVersions;
using transactions::Transactions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // RequirementVersionPos is the only Requirement column that is NOT NULL. The others may be null,
  // and a null RequirementLogicalTableDataVersionId is not checked by its foreign key. ProjectId
  // and RequirementTableVersionId have no foreign key at all.
  return {create_table(I::Table,
                       {
                           {I::Id, IdText, NotNull, {}, PrimaryKey},
                           {I::ProjectId, IdText, NotNull},
                           {I::CollectionId, IdText, NotNull},
                           {I::ExecutionId, BigInt, NotNull},
                           {I::TransactionId, BigInt, NotNull},
                           {I::LogicalFunctionRunId, BigInt, NotNull},
                           {I::RequirementLogicalTableDataVersionId, BigInt, Null},
                           {I::RequirementInputIdx, Integer, Null},
                           {I::RequirementDependencyPos, Integer, Null},
                           {I::RequirementVersionPos, Integer, NotNull},
                           {I::RequirementTableVersionId, IdText, Null},
                       },
                       {
                           {I::CollectionId, Collections::Table},
                           {I::ExecutionId, Executions::Table},
                           {I::TransactionId, Transactions::Table},
                           {I::LogicalFunctionRunId, LogicalFunctionRuns::Table},
                           {I::RequirementLogicalTableDataVersionId, LogicalTableDataVersions::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The third index uses the lfri prefix because the name built from the full table name would be
  // 76 bytes, past PostgreSQL's 63-byte identifier limit.
  return create_indexes(
      I::Table,
      {
          {"logical_function_run_inputs___logical_function_run_id___idx", {I::LogicalFunctionRunId}},
          {"logical_function_run_inputs___execution_id___idx", {I::ExecutionId}},
          {"lfri___requirement_logical_table_data_version_id___idx", {I::RequirementLogicalTableDataVersionId}},
      });
}

}  // namespace qv_schema::schema::current::logical_function_run_inputs
