/*
 * Declares identifiers for the archived transactions table and the columnless name
 * transactions__with_names, plus a Defs entity with only table, index and view overrides.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::transactions {

// GroupId is the column that transactions.cpp appends as a composite foreign key together with
// ProjectId.
QV_IDENTIFIERS(Transactions, "transactions", Id, ProjectId, CollectionId, ExecutionId, TransactionBy, TransactionKey,
               TriggeredOn, TriggeredById, GroupId)
QV_IDENTIFIERS(TransactionsWithNames, "transactions__with_names")

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
};

}  // namespace qv_schema::schema::archive::v4::transactions
