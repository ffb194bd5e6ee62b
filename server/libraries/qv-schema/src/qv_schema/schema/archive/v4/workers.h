/*
 * Declares the version 4 workers table identifiers and the entity that supplies its tables,
 * indexes and views; the macro lists every column that workers.cpp refers to.
 */
#pragma once
#include "qv_schema/schema/compose/entity.h"

namespace qv_schema::schema::archive::v4::workers {

QV_IDENTIFIERS(Workers, "workers", Id, ProjectId, CollectionId, ExecutionId, TransactionId, FunctionVersionId,
               PhysicalFunctionRunId, MessageStatus, StartedOn, EndedOn, Status, WorkerType, WorkerEnabled,
               WorkerConfig)

class Defs : public compose::Entity {
 public:
  std::vector<builder::TableCreateStatement> create_tables() const override;
  std::vector<builder::IndexCreateStatement> create_indices() const override;
  std::vector<schema::sql::view::ViewDef> create_views() const override;
};

}  // namespace qv_schema::schema::archive::v4::workers
