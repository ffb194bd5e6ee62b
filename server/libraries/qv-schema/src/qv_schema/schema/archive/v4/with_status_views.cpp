/*
 * Builds the version 4 views that add a time span and a status to executions and transactions. One
 * helper groups physical function runs per parent. It then left-joins that aggregate and a status
 * summary onto the parent's with-names view. create_views calls it once for executions and once
 * for transactions.
 */
#include "qv_schema/schema/archive/v4/with_status_views.h"

#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/logical_function_runs.h"
#include "qv_schema/schema/archive/v4/physical_function_runs.h"
#include "qv_schema/schema/archive/v4/transactions.h"

namespace qv_schema::schema::archive::v4::with_status_views {

namespace b = builder;
using logical_function_runs::LogicalFunctionRuns;
using P = physical_function_runs::PhysicalFunctionRuns;

namespace {

constexpr const char* kPfrAgg = "pfr_agg";

// <with_names>.* with the span of the attempts and the status of the summary;
// the end only once every run is finished.
b::SelectStatement with_status(const b::Iden& with_names, const b::Iden& summary, P parent_column) {
  // Earliest start and latest end across each parent's physical function runs, one row per parent
  // id.
  b::SelectStatement spans;
  spans.column(b::col(P::Table, parent_column))
      .expr_as(b::min(b::col(P::Table, P::StartedOn)), P::StartedOn)
      .expr_as(b::max(b::col(P::Table, P::EndedOn)), P::EndedOn)
      .from(b::table(P::Table))
      .group_by(b::col(P::Table, parent_column));
  // Both joins are left joins, so every parent row stays; a parent with no runs or no summary row
  // gets a null start, end or status.
  b::SelectStatement view;
  view.column(b::asterisk(with_names))
      .expr_as(b::col(kPfrAgg, P::StartedOn), P::StartedOn)
      .expr_as(b::case_when(b::col(summary, "finished"), b::col(kPfrAgg, P::EndedOn)).end(), P::EndedOn)
      .expr_as(b::col(summary, "status"), "status")
      .from(b::table(with_names))
      .left_join(b::subquery_as(std::move(spans), kPfrAgg), b::col(kPfrAgg, parent_column).eq(b::col(with_names, "id")))
      .left_join(b::table(summary), b::col(summary, parent_column).eq(b::col(with_names, "id")));
  return view;
}

}  // namespace

std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  return {
      {with_status(executions::ExecutionsWithNames::Table, logical_function_runs::ExecutionStatusSummary::Table,
                   P::ExecutionId),
       "executions__with_status"},
      {with_status(transactions::TransactionsWithNames::Table, logical_function_runs::TransactionStatusSummary::Table,
                   P::TransactionId),
       "transactions__with_status"},
  };
}

}  // namespace qv_schema::schema::archive::v4::with_status_views
