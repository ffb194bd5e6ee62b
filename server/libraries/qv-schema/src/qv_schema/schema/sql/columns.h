#pragma once
#include "qv_schema/builder/schema.h"

// Column shapes of the catalogue tables.
namespace qv_schema::schema::sql {

// A text identifier: text COLLATE "C". The caller adds the constraints.
builder::ColumnDef id_column(builder::Iden column);

// A counter or numeric id: bigint.
builder::ColumnDef logical_id_column(builder::Iden column);

}  // namespace qv_schema::schema::sql
