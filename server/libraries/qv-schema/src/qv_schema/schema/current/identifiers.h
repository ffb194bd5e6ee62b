/*
 * Each QV_IDENTIFIERS line declares a named type from a database object name and a list of column
 * names. The definition files read Type::Table and Type::Column from these types when building
 * tables, indexes and views. A line with only a name, such as CollectionsResolved, names a view
 * whose columns are read through the base type's identifiers, as in
 * b::col(CollectionsResolved::Table, Collections::Name). Where a table is built by create_table in
 * the shown files, its column list here follows the same order.
 */
#pragma once
#include "qv_schema/identifier.h"

// The names of the current catalogue's tables and views and of their columns,
// one namespace per entity: what the entities' definitions read of each other.

namespace qv_schema::schema::current::bundles {

// Functions and FunctionPatches hold a BundleId column but declare no foreign key to this table.
QV_IDENTIFIERS(Bundles, "bundles", Id, ProjectId, CollectionId, Hash, BasePath, Status, CreatedOn, CreatedById)

}  // namespace qv_schema::schema::current::bundles

namespace qv_schema::schema::current::collections {

// Only Table is read from CollectionsResolved and CollectionsActive. Columns of the resolved view
// are named through Collections, plus a literal "deleted" column not listed here.
QV_IDENTIFIERS(Collections, "collections", Id, ProjectId, Name, Description, CreatedOn, CreatedById, ModifiedOn,
               ModifiedById, NameWhenDeleted, GroupId, BasePath, CollectionType, ConnectionId)
QV_IDENTIFIERS(CollectionsResolved, "collections_resolved")
QV_IDENTIFIERS(CollectionsActive, "collections_active")

}  // namespace qv_schema::schema::current::collections

namespace qv_schema::schema::current::connections {

// Matches connections.cpp, which declares all seven columns NOT NULL with Id as primary key.
QV_IDENTIFIERS(Connections, "connections", Id, ProjectId, Kind, CreatedOn, CreatedById, ModifiedOn, ModifiedById)

}  // namespace qv_schema::schema::current::connections

namespace qv_schema::schema::current::dependencies {

// The order matches the create_table list in dependencies.cpp; DependencyId is the key its unique
// current index and closing trigger use.
QV_IDENTIFIERS(Dependencies, "dependencies", Id, ProjectId, CollectionId, DependencyId, FunctionId, TableCollectionId,
               TableFunctionId, TableId, TableVersions, DepPos, ValidFrom, DefinedById, System, ValidTo)

}  // namespace qv_schema::schema::current::dependencies

namespace qv_schema::schema::current::executions {

// Id and FunctionVersionId are BigInt columns, unlike the IdText ids of connections, dependencies
// and groups.
QV_IDENTIFIERS(Executions, "executions", Id, ProjectId, Name, CollectionId, FunctionVersionId, TriggeredOn,
               TriggeredById, RecursionOptions, FunctionId, TriggerType, ExternalUid, Status, StartedOn, EndedOn)

}  // namespace qv_schema::schema::current::executions

namespace qv_schema::schema::current::function_patches {

QV_IDENTIFIERS(FunctionPatches, "function_patches", Id, ProjectId, ParentFunctionVersionId, FunctionId, CollectionId,
               Snippet, BundleId, RuntimeValues, Description, ValidFrom, DefinedById, Status, ValidTo)

}  // namespace qv_schema::schema::current::function_patches

namespace qv_schema::schema::current::functions {

// The order here and in the create_table call of functions.cpp is what the patched SELECT in
// function_versions.cpp mirrors, entry by entry.
QV_IDENTIFIERS(Functions, "functions", Id, ProjectId, CollectionId, Name, Description, Decorator, RuntimeValues,
               FunctionId, BasePath, StageId, StageBasePath, StorageVersion, BundleId, Snippet, ValidFrom, DefinedById,
               Status, Connector, Connection, Enabled, ValidTo, FunctionType, ParentFunctionId)

}  // namespace qv_schema::schema::current::functions

namespace qv_schema::schema::current::groups {

// Name, ProjectId and the two author stamps feed the unique index and the view in groups.cpp.
QV_IDENTIFIERS(Groups, "groups", Id, ProjectId, Name, Description, CreatedOn, CreatedById, ModifiedOn, ModifiedById,
               System, Kind)

}  // namespace qv_schema::schema::current::groups

namespace qv_schema::schema::current::logical_function_run_inputs {

QV_IDENTIFIERS(LogicalFunctionRunInputs, "logical_function_run_inputs", Id, ProjectId, CollectionId, ExecutionId,
               TransactionId, LogicalFunctionRunId, RequirementLogicalTableDataVersionId, RequirementInputIdx,
               RequirementDependencyPos, RequirementVersionPos, RequirementTableVersionId)

}  // namespace qv_schema::schema::current::logical_function_run_inputs

namespace qv_schema::schema::current::logical_function_runs {

// ExecutionId is the column the executions view passes to run_status_counts. InnerFr declares a
// name with no columns.
QV_IDENTIFIERS(LogicalFunctionRuns, "logical_function_runs", Id, ProjectId, CollectionId, ExecutionId, TransactionId,
               FunctionId, FunctionVersionId, Trigger, TriggeredOn, TriggeredById, Status, GroupId, Recoveries)
// The per-status run counts subquery of the execution and transaction views.
QV_IDENTIFIERS(InnerFr, "inner_fr")

}  // namespace qv_schema::schema::current::logical_function_runs

namespace qv_schema::schema::current::logical_table_data_versions {

QV_IDENTIFIERS(LogicalTableDataVersions, "logical_table_data_versions", Id, ProjectId, CollectionId, ExecutionId,
               TransactionId, TableId, ProducerLogicalFunctionRunId, FunctionParamPos, Private, TriggeredOn,
               TriggeredById, GroupId)

}  // namespace qv_schema::schema::current::logical_table_data_versions

namespace qv_schema::schema::current::metrics_facts {

QV_IDENTIFIERS(MetricsFacts, "metrics_facts", Ts, TsHourMs, TsDayMs, TsWeekMs, TsMonthMs, ProjectId, FromGroupId,
               FromCollectionId, GroupId, CollectionId, ExecutionId, TransactionId, FunctionId, FunctionRunId,
               AttemptId, AttemptOutcome, RunStatus, Replay, Current, RunHasInputs, RunHasOutputs, Side, TableId,
               TableVersionId, Private, HasData, RowCount, DataBytes, FirstConsumedOn, EdgeKind, EdgeFirst,
               EdgeFirstGroup)

}  // namespace qv_schema::schema::current::metrics_facts

namespace qv_schema::schema::current::permissions {

// Permissions carries no ProjectId column, unlike most lists here.
QV_IDENTIFIERS(Permissions, "permissions", Id, RoleId, PermissionType, EntityType, EntityId, GrantedById, GrantedOn,
               Fixed)

}  // namespace qv_schema::schema::current::permissions

namespace qv_schema::schema::current::physical_function_runs {

// Both FunctionVersionId and FunctionVersionPatchId are declared, so a run row can name a
// functions version and a function patch in separate columns.
QV_IDENTIFIERS(PhysicalFunctionRuns, "physical_function_runs", Id, ProjectId, CollectionId, FunctionVersionId,
               FunctionVersionPatchId, ExecutionId, TransactionId, ValidFrom, TriggeredById, Trigger, DispatchedOn,
               StartedOn, EndedOn, FunctionId, Status, BasePath, LogicalFunctionRunId, ValidTo)

}  // namespace qv_schema::schema::current::physical_function_runs

namespace qv_schema::schema::current::physical_table_data_versions {

// PtdvWithFunction declares only a view name, like CollectionsResolved.
QV_IDENTIFIERS(PhysicalTableDataVersions, "physical_table_data_versions", Id, ProjectId, CollectionId, TableId, Name,
               TableVersionId, FunctionVersionId, FunctionVersionPatchId, HasData, SchemaChanged, ColumnCount, RowCount,
               DataBytes, SchemaHash, ColumnarLineage, ExecutionId, TransactionId, PhysicalFunctionRunId,
               FunctionParamPos, WithDataTableDataVersionId, ValidFrom, BasePath, LogicalTableDataVersionId, ValidTo)
QV_IDENTIFIERS(PtdvWithFunction, "physical_table_data_versions__with_function")

}  // namespace qv_schema::schema::current::physical_table_data_versions

namespace qv_schema::schema::current::projects {

// ProjectsResolved is joined by the executions view, which reads Projects::Id and Projects::Name
// from it.
QV_IDENTIFIERS(Projects, "projects", Id, Name, Description, BasePath, CreatedOn, CreatedById, ModifiedOn, ModifiedById,
               NameWhenDeleted)
QV_IDENTIFIERS(ProjectsResolved, "projects_resolved")
QV_IDENTIFIERS(ProjectsActive, "projects_active")

}  // namespace qv_schema::schema::current::projects

namespace qv_schema::schema::current::roles {

QV_IDENTIFIERS(Roles, "roles", Id, Name, Description, CreatedOn, CreatedById, ModifiedOn, ModifiedById, Kind, ProjectId,
               Fixed)

}  // namespace qv_schema::schema::current::roles

namespace qv_schema::schema::current::service_tokens {

QV_IDENTIFIERS(ServiceTokens, "service_tokens", Id, UserId, Slot, Digest, Hint, Comment, CreatedOn, ExpiresOn,
               LastUsedOn, Scope, System)

}  // namespace qv_schema::schema::current::service_tokens

namespace qv_schema::schema::current::sessions {

QV_IDENTIFIERS(Sessions, "sessions", AccessTokenId, RefreshTokenId, UserId, CreatedOn, ExpiresOn, StatusChangeOn,
               Status)

}  // namespace qv_schema::schema::current::sessions

namespace qv_schema::schema::current::table_partitions {

QV_IDENTIFIERS(TablePartitions, "table_partitions", Id, ProjectId, CollectionId, TableId, TableVersionId,
               FunctionVersionId, TableDataVersionId, PartitionKey, PartitionDeleted)

}  // namespace qv_schema::schema::current::table_partitions

namespace qv_schema::schema::current::tables {

// Like Functions and Dependencies, Tables carries ValidFrom, ValidTo, DefinedById and Status
// alongside a separate TableId column.
QV_IDENTIFIERS(Tables, "tables", Id, ProjectId, CollectionId, TableId, Name, FunctionId, FunctionVersionId,
               FunctionParamPos, Private, Partitioned, ValidFrom, DefinedById, Status, TableType, ValidTo,
               ParentTableId)

}  // namespace qv_schema::schema::current::tables

namespace qv_schema::schema::current::transactions {

QV_IDENTIFIERS(Transactions, "transactions", Id, ProjectId, CollectionId, ExecutionId, TransactionBy, TransactionKey,
               TriggeredOn, TriggeredById, GroupId, Status, StartedOn, EndedOn)

}  // namespace qv_schema::schema::current::transactions

namespace qv_schema::schema::current::triggers {

// TriggerId sits beside Id with ValidFrom and ValidTo, in the same shape as DependencyId in
// Dependencies.
QV_IDENTIFIERS(Triggers, "triggers", Id, ProjectId, CollectionId, TriggerId, FunctionId, TriggerByCollectionId,
               TriggerByFunctionId, TriggerByTableId, Status, ValidFrom, DefinedById, System, ValidTo)

}  // namespace qv_schema::schema::current::triggers

namespace qv_schema::schema::current::users {

// Users::Table is passed to user_name_or_id by the executions, functions, function_patches and
// function_versions views, and their joins match on Users::Id.
QV_IDENTIFIERS(Users, "users", Id, Name, FullName, Email, CreatedOn, CreatedById, ModifiedOn, ModifiedById,
               PasswordHash, PasswordSetOn, PasswordMustChange, Enabled, System)

}  // namespace qv_schema::schema::current::users

namespace qv_schema::schema::current::users_roles {

QV_IDENTIFIERS(UsersRoles, "users_roles", Id, UserId, RoleId, AddedOn, AddedById, Fixed)

}  // namespace qv_schema::schema::current::users_roles

namespace qv_schema::schema::current::workers {

QV_IDENTIFIERS(Workers, "workers", Id, ProjectId, CollectionId, ExecutionId, TransactionId, FunctionVersionId,
               PhysicalFunctionRunId, StartedOn, EndedOn, Status, WorkerType, WorkerEnabled, WorkerConfig, Failures,
               RetryAt, DestinationWriteOn)

}  // namespace qv_schema::schema::current::workers
