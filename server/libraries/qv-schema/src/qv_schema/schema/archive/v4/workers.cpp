/*
 * Defines the version 4 workers table, its indexes and its views. Each worker row belongs to a
 * project and a collection, names a function version, and may point at an execution, a transaction
 * and a physical function run. The views are taken unchanged from the current workers definition.
 */
#include "qv_schema/schema/archive/v4/workers.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/physical_function_runs.h"
#include "qv_schema/schema/archive/v4/transactions.h"
#include "qv_schema/schema/current/workers.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::workers {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using W = Workers;

// Execution, transaction, physical function run, start, end and config may be null; every other
// column is required. Five columns carry foreign keys; project id, status and worker type carry
// none.
std::vector<b::TableCreateStatement> Defs::create_tables() const {
  return {create_table(W::Table,
                       {
                           {W::Id, Text, NotNull, {}, PrimaryKey},
                           {W::ProjectId, Text, NotNull},
                           {W::CollectionId, Text, NotNull},
                           {W::ExecutionId, Text, Null},
                           {W::TransactionId, Text, Null},
                           {W::FunctionVersionId, Text, NotNull},
                           {W::PhysicalFunctionRunId, Text, Null},
                           {W::MessageStatus, Text, NotNull},
                           {W::StartedOn, Timestamptz, Null},
                           {W::EndedOn, Timestamptz, Null},
                           {W::Status, Text, NotNull},
                           {W::WorkerType, Text, NotNull},
                           {W::WorkerEnabled, Boolean, NotNull},
                           {W::WorkerConfig, Text, Null},
                       },
                       {
                           {W::CollectionId, collections::Collections::Table},
                           {W::ExecutionId, executions::Executions::Table},
                           {W::TransactionId, transactions::Transactions::Table},
                           {W::FunctionVersionId, functions::Functions::Table},
                           {W::PhysicalFunctionRunId, physical_function_runs::PhysicalFunctionRuns::Table},
                       })};
}

// A multi-column index serves lookups on its leading columns. For example, the third one covers
// filtering on worker_enabled and worker_type alone, then narrows by status, project and id in
// that order.
std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  return create_indexes(W::Table,
                        {
                            {"workers___collection_id___idx", {W::CollectionId}},
                            {"workers___function_version_id__worker_type___idx", {W::FunctionVersionId, W::WorkerType}},
                            {"workers___enabled__worker_type__status__project_id__id___idx",
                             {W::WorkerEnabled, W::WorkerType, W::Status, W::ProjectId, W::Id}},
                            {"workers___project_id__id___idx", {W::ProjectId, W::Id}},
                            {"workers___physical_function_run_id___idx", {W::PhysicalFunctionRunId}},
                        });
}

// Delegates to the current workers entity, so any change there also changes what this archived
// version creates.
std::vector<schema::sql::view::ViewDef> Defs::create_views() const { return current::workers::Defs().create_views(); }

}  // namespace qv_schema::schema::archive::v4::workers
