/*
 * Defines the archived version-4 transactions table, its three indexes and views from the current
 * schema; with no ValidTo column, the table has no versioning trigger. create_tables first builds
 * the statement with two single-column foreign keys, then appends a composite key to groups.
 */
#include "qv_schema/schema/archive/v4/transactions.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/executions.h"
#include "qv_schema/schema/archive/v4/groups.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/current/transactions.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::transactions {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using Tx = Transactions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // The statement is kept in a local variable so that foreign_key can be called on it before it is
  // returned.
  auto statement = create_table(Tx::Table,
                                {
                                    {Tx::Id, Text, NotNull, {}, PrimaryKey},
                                    {Tx::ProjectId, Text, NotNull},
                                    {Tx::CollectionId, Text, NotNull},
                                    {Tx::ExecutionId, Text, NotNull},
                                    {Tx::TransactionBy, Text, NotNull},
                                    {Tx::TransactionKey, Text, NotNull},
                                    {Tx::TriggeredOn, Timestamptz, NotNull},
                                    {Tx::TriggeredById, Text, NotNull},
                                    {Tx::GroupId, Text, NotNull},
                                },
                                {
                                    {Tx::CollectionId, collections::Collections::Table},
                                    {Tx::ExecutionId, executions::Executions::Table},
                                });
  // project_reference produces FOREIGN KEY (project_id, GroupId) REFERENCES groups (project_id,
  // id), so a transaction can point only at a group in its own project. Without this call, GroupId
  // would be unconstrained.
  statement.foreign_key(project_reference(Tx::GroupId, groups::Groups::Table));
  return {statement};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // The (ProjectId, GroupId) index has the same columns, in the same order, as the composite
  // foreign key.
  return create_indexes(Tx::Table, {
                                       {"transactions___project_id__group_id___idx", {Tx::ProjectId, Tx::GroupId}},
                                       {"transactions___project_id__id___idx", {Tx::ProjectId, Tx::Id}},
                                       {"transactions___execution_id___idx", {Tx::ExecutionId}},
                                   });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const {
  return current::transactions::Defs().create_views();
}

}  // namespace qv_schema::schema::archive::v4::transactions
