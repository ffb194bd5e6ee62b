#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "qv_schema/builder/query.h"
#include "qv_schema/identifier.h"
#include "qv_schema/schema/sql/scd2.h"
#include "qv_schema/schema/sql/trigger.h"

// What the entities of the current catalogue share: seeded identifiers and the
// pieces their views are built from.
namespace qv_schema::schema::current {

// The system user: author of every seeded row.
inline constexpr const char* kSystemUserId = "00000000000000000000000000";
// The entity id of grants on every entity.
inline constexpr const char* kAllEntitiesId = "00000000000000000000000204";

// Every member after the table member: the table's columns in order.
template <IdentifierEnum E>
std::vector<builder::Iden> column_members() {
  auto members = members_of<E>();
  return std::vector<builder::Iden>(members.begin() + 1, members.end());
}

// Seed statements; a row that does not fit its columns is a broken definition
// and stops the process.
builder::InsertStatement seed_values(const builder::Iden& table, std::vector<builder::Iden> columns,
                                     std::vector<builder::Expr> row);
builder::InsertStatement seed_select(const builder::Iden& table, std::vector<builder::Iden> columns,
                                     builder::SelectStatement select);

// table.column for each column, in order.
std::vector<builder::Expr> columns_of(const builder::Iden& table, std::initializer_list<builder::Iden> columns);

// COALESCE(<user>.name, '[' || <table>.<column> || ']'): the name of the user a
// row points to, or the raw id in brackets when there is no such user.
builder::Expr user_name_or_id(const builder::Iden& user, const builder::Iden& table, const builder::Iden& column);

// LEFT JOIN users AS created_by_user ON t.created_by_id = created_by_user.id and
// the same for modified_by_user.
void author_joins(builder::SelectStatement& select, const builder::Iden& table);

// The "created_by" and "modified_by" names of the author joins.
builder::Expr created_by(const builder::Iden& table);
builder::Expr modified_by(const builder::Iden& table);

// count of logical function runs per status where <column> equals <owner>.id,
// as a JSON object ({} when there are none).
builder::Expr run_status_counts(const builder::Iden& run_column, const builder::Iden& owner);

// The version-closing trigger "<table>__scd2_close" of a versioned table whose
// logical rows are identified by `key`.
template <IdentifierEnum E>
sql::trigger::Scd2TriggerDef scd2_close(E key) {
  std::string table(name_of(E::Table));
  return {table + "__scd2_close", E::Table, key, E::ValidFrom, E::ValidTo, E::Id};
}

// The row is its table's current version.
template <IdentifierEnum E>
builder::Expr current_version() {
  return sql::scd2::open_interval(E::ValidTo);
}

}  // namespace qv_schema::schema::current
