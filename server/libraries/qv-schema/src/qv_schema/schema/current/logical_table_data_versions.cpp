/*
 * Defines the logical table data versions table, whose rows each name a table, an execution and a
 * transaction, optionally tied to the logical function run that produced them. create_tables and
 * create_indices set the columns, foreign keys and lookup indexes. create_views builds two views.
 * The first joins each version to readable names and to its current physical data version,
 * physical run, producing logical run, function and table. The second keeps only versions whose
 * producer has not reached Y or X.
 */
#include "qv_schema/schema/current/logical_table_data_versions.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::logical_table_data_versions {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using Lt = LogicalTableDataVersions;
using collections::Collections;
using collections::CollectionsResolved;
using executions::Executions;
using functions::Functions;
using groups::Groups;
using logical_function_runs::LogicalFunctionRuns;
using physical_function_runs::PhysicalFunctionRuns;
using physical_table_data_versions::PhysicalTableDataVersions;
using tables::Tables;
using transactions::Transactions;

namespace {

// Data versions listed by (triggered_on, id) within one value of `column`.
Index time_ordered(std::string name, b::Iden column) {
  // Unlike the listing helper for logical runs, the leading column here is required. For example,
  // time_ordered(n, Lt::ExecutionId) gives keys (execution_id, triggered_on, id), with id breaking
  // ties at equal times.
  return Index{std::move(name), {std::move(column), Lt::TriggeredOn, Lt::Id}};
}

}  // namespace

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // ProducerLogicalFunctionRunId and FunctionParamPos may be null. A null producer id skips its
  // foreign key check, and in the active view such a row is kept.
  return {create_table(Lt::Table,
                       {
                           {Lt::Id, BigInt, NotNull, {}, PrimaryKey},
                           {Lt::ProjectId, IdText, NotNull},
                           {Lt::CollectionId, IdText, NotNull},
                           {Lt::ExecutionId, BigInt, NotNull},
                           {Lt::TransactionId, BigInt, NotNull},
                           {Lt::TableId, IdText, NotNull},
                           {Lt::ProducerLogicalFunctionRunId, BigInt, Null},
                           {Lt::FunctionParamPos, Integer, Null},
                           {Lt::Private, Boolean, NotNull},
                           {Lt::TriggeredOn, Timestamptz, NotNull},
                           {Lt::TriggeredById, IdText, NotNull},
                           {Lt::GroupId, IdText, NotNull},
                       },
                       {
                           {Lt::CollectionId, Collections::Table},
                           {Lt::GroupId, Groups::Table},
                           {Lt::ExecutionId, Executions::Table},
                           {Lt::TransactionId, Transactions::Table},
                           {Lt::ProducerLogicalFunctionRunId, LogicalFunctionRuns::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The ltdv prefix keeps names under PostgreSQL's 63-byte identifier limit. For example, the
  // producer index named with the full table prefix would be 66 bytes.
  return create_indexes(
      Lt::Table,
      {
          {"logical_table_data_versions___group_id__project_id___idx", {Lt::GroupId, Lt::ProjectId}},
          {"logical_table_data_versions___table_id__triggered_on__id___idx", {Lt::TableId, Lt::TriggeredOn, Lt::Id}},
          {"ltdv___producer_logical_function_run_id___idx", {Lt::ProducerLogicalFunctionRunId}},
          {"logical_table_data_versions___execution_id__table_id___idx", {Lt::ExecutionId, Lt::TableId}},
          {"logical_table_data_versions___project_id__id___idx", {Lt::ProjectId, Lt::Id}},
          time_ordered("ltdv___collection_id__triggered_on__id___idx", Lt::CollectionId),
          time_ordered("ltdv___execution_id__triggered_on__id___idx", Lt::ExecutionId),
      });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  using L = LogicalFunctionRuns;
  using P = PhysicalFunctionRuns;
  using Pt = PhysicalTableDataVersions;
  // This alias is used by both the Groups join condition and the group column, so the two must
  // name the same string.
  const char* groups_for_ltdv = "groups_for_ltdv";
  b::SelectStatement with_names;
  with_names.column(b::asterisk(Lt::Table))
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(Executions::Table, Executions::Name), "execution")
      .expr_as(user_name_or_id(Users::Table, Lt::Table, Lt::TriggeredById), "triggered_by")
      .expr_as(b::col(groups_for_ltdv, Groups::Name), "group")
      .expr_as(b::col(Pt::Table, Pt::Id), "physical_table_data_version_id");
  // From the current physical version, each under its own name.
  for (auto column : {Pt::Name, Pt::TableVersionId, Pt::FunctionVersionId, Pt::FunctionVersionPatchId, Pt::HasData,
                      Pt::SchemaChanged, Pt::ColumnCount, Pt::RowCount, Pt::DataBytes, Pt::SchemaHash,
                      Pt::WithDataTableDataVersionId, Pt::PhysicalFunctionRunId}) {
    // Each of the twelve physical version columns is selected under its own column name, so the
    // view exposes them unqualified alongside the data version's own columns.
    with_names.expr_as(b::col(Pt::Table, column), column);
  }
  // Join order matters here: the P, Functions and Tables joins read Pt columns, so they must come
  // after the Pt join. The ValidTo = 'infinity' condition on that join picks the current physical
  // version and keeps older versions from repeating the row. Status comes from the producing
  // logical run, and physical_status from the physical run that wrote the current physical
  // version. Either is null when there is no producer, no current version or no match.
  with_names.expr_as(b::col(P::Table, P::StartedOn), P::StartedOn)
      .expr_as(b::col(P::Table, P::EndedOn), P::EndedOn)
      .expr_as(b::col(L::Table, L::Status), L::Status)
      .expr_as(b::col(P::Table, P::Status), "physical_status")
      .expr_as(b::col(Functions::Table, Functions::Name), "function")
      .expr_as(b::col(Functions::Table, Functions::StorageVersion), Functions::StorageVersion)
      .expr_as(b::col(Tables::Table, Tables::ParentTableId), Tables::ParentTableId)
      .from(b::table(Lt::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(Lt::Table, Lt::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table(Executions::Table),
                 b::col(Lt::Table, Lt::ExecutionId).eq(b::col(Executions::Table, Executions::Id)))
      .left_join(b::table(Users::Table), b::col(Lt::Table, Lt::TriggeredById).eq(b::col(Users::Table, Users::Id)))
      .left_join(b::table(Pt::Table),
                 b::col(Pt::Table, Pt::LogicalTableDataVersionId)
                     .eq(b::col(Lt::Table, Lt::Id))
                     .and_(b::col(Pt::Table, Pt::ValidTo).eq(b::custom("'infinity'::timestamptz"))))
      .left_join(b::table(P::Table), b::col(P::Table, P::Id).eq(b::col(Pt::Table, Pt::PhysicalFunctionRunId)))
      .left_join(b::table(L::Table), b::col(Lt::Table, Lt::ProducerLogicalFunctionRunId).eq(b::col(L::Table, L::Id)))
      .left_join(b::table(Functions::Table),
                 b::col(Pt::Table, Pt::FunctionVersionId).eq(b::col(Functions::Table, Functions::Id)))
      .left_join(b::table(Tables::Table), b::col(Tables::Table, Tables::Id).eq(b::col(Pt::Table, Pt::TableVersionId)))
      .left_join(b::table_as(Groups::Table, groups_for_ltdv),
                 b::col(Lt::Table, Lt::GroupId).eq(b::col(groups_for_ltdv, Groups::Id)));

  // Data versions whose producing run did not end in Y or X.
  b::SelectStatement active;
  // The is_null test is needed because in SQL, NULL NOT IN ('Y', 'X') yields null rather than
  // true, so a version with no producer would otherwise be dropped. For example, a version whose
  // producer is in X is excluded, one whose producer is in D is kept, and one with no producer is
  // kept.
  active.column(b::asterisk(Lt::Table))
      .from(b::table(Lt::Table))
      .left_join(b::table(L::Table), b::col(Lt::Table, Lt::ProducerLogicalFunctionRunId).eq(b::col(L::Table, L::Id)))
      .and_where(
          b::col(L::Table, L::Status).is_null().or_(b::col(L::Table, L::Status).is_not_in({b::val("Y"), b::val("X")})));
  return {{with_names, "table_data_versions__with_names"}, {active, "logical_table_data_versions__active"}};
}

}  // namespace qv_schema::schema::current::logical_table_data_versions
