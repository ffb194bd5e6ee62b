#pragma once
#include "qv_schema/builder/expr.h"
#include "qv_schema/schema/source.h"

// Groups and connections are identified by their id alone. The three system
// groups that every project had under the same ids keep them in one project
// only; the other projects' copies get ids of their own.
namespace qv_schema::schema::deltas::v8_to_v9 {

// (SELECT MIN("project_id") FROM "groups" WHERE "id" IN (the system group
// ids)): the project whose system groups keep their ids.
builder::Expr keeper_project();

Delta delta();

}  // namespace qv_schema::schema::deltas::v8_to_v9
