/*
 * Declares the table of partitions, which links a physical table data version to a partition key
 * and a deleted flag. It defines only the table, with no indexes, views or triggers.
 */
#include "qv_schema/schema/current/table_partitions.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::table_partitions {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using Tp = TablePartitions;
using collections::Collections;
using functions::Functions;
using physical_table_data_versions::PhysicalTableDataVersions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // table_data_version_id references physical table data versions, so that table must exist before
  // this one. partition_key and partition_deleted may be NULL, and project_id, table_id and
  // table_version_id carry no foreign key.
  return {create_table(Tp::Table,
                       {
                           {Tp::Id, IdText, NotNull, {}, PrimaryKey},
                           {Tp::ProjectId, IdText, NotNull},
                           {Tp::CollectionId, IdText, NotNull},
                           {Tp::TableId, IdText, NotNull},
                           {Tp::TableVersionId, IdText, NotNull},
                           {Tp::FunctionVersionId, BigInt, NotNull},
                           {Tp::TableDataVersionId, BigInt, NotNull},
                           {Tp::PartitionKey, Text, Null},
                           {Tp::PartitionDeleted, Boolean, Null},
                       },
                       {
                           {Tp::CollectionId, Collections::Table},
                           {Tp::FunctionVersionId, Functions::Table},
                           {Tp::TableDataVersionId, PhysicalTableDataVersions::Table},
                       })};
}

}  // namespace qv_schema::schema::current::table_partitions
