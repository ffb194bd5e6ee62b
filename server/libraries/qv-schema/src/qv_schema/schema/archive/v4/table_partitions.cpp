/*
 * Defines the archived version-4 table_partitions table and overrides only create_tables. There is
 * no ValidTo column, so rows are not versioned and no closing trigger applies.
 */
#include "qv_schema/schema/archive/v4/table_partitions.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/functions.h"
#include "qv_schema/schema/archive/v4/physical_table_data_versions.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::table_partitions {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using Tp = TablePartitions;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // There are three foreign keys. TableDataVersionId points at physical_table_data_versions, not
  // at the logical table. PartitionKey and PartitionDeleted may be left null. ProjectId, TableId
  // and TableVersionId carry no constraint.
  return {create_table(Tp::Table,
                       {
                           {Tp::Id, Text, NotNull, {}, PrimaryKey},
                           {Tp::ProjectId, Text, NotNull},
                           {Tp::CollectionId, Text, NotNull},
                           {Tp::TableId, Text, NotNull},
                           {Tp::TableVersionId, Text, NotNull},
                           {Tp::FunctionVersionId, Text, NotNull},
                           {Tp::TableDataVersionId, Text, NotNull},
                           {Tp::PartitionKey, Text, Null},
                           {Tp::PartitionDeleted, Boolean, Null},
                       },
                       {
                           {Tp::CollectionId, collections::Collections::Table},
                           {Tp::FunctionVersionId, functions::Functions::Table},
                           {Tp::TableDataVersionId, physical_table_data_versions::PhysicalTableDataVersions::Table},
                       })};
}

}  // namespace qv_schema::schema::archive::v4::table_partitions
