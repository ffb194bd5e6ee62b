/*
 * Defines the archived version-4 triggers table; its rows are separate from the database trigger
 * that this entity also returns. Rows are versioned by TriggerId and DefinedOn and closed through
 * ValidTo. Views come from the current triggers schema, and create_db_triggers adds the scd2
 * closing trigger.
 */
#include "qv_schema/schema/archive/v4/triggers.h"

#include "qv_schema/schema/archive/v4/collections.h"
#include "qv_schema/schema/archive/v4/shared.h"
#include "qv_schema/schema/current/triggers.h"
#include "qv_schema/schema/sql/scd2.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::archive::v4::triggers {

namespace b = builder;
using namespace schema::sql::table;
using enum Type;
using enum Null;
using enum Key;
using Tg = Triggers;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // CollectionId is the only column with a foreign key. FunctionId and the three TriggerBy columns
  // are NOT NULL but are not checked against other tables.
  return {create_table(Tg::Table,
                       {
                           {Tg::Id, Text, NotNull, {}, PrimaryKey},
                           {Tg::ProjectId, Text, NotNull},
                           {Tg::CollectionId, Text, NotNull},
                           {Tg::TriggerId, Text, NotNull},
                           {Tg::FunctionId, Text, NotNull},
                           {Tg::TriggerByCollectionId, Text, NotNull},
                           {Tg::TriggerByFunctionId, Text, NotNull},
                           {Tg::TriggerByTableId, Text, NotNull},
                           {Tg::Status, Text, NotNull},
                           {Tg::DefinedOn, Timestamptz, NotNull},
                           {Tg::DefinedById, Text, NotNull},
                           {Tg::System, Boolean, NotNull},
                           {Tg::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {Tg::CollectionId, collections::Collections::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // Indexes that receive this condition cover only rows whose ValidTo interval is open, as
  // scd2::open_interval defines it.
  auto current = schema::sql::scd2::open_interval(Tg::ValidTo);
  // Only triggers___trigger_id___current_uidx is unique, so there is at most one open row per
  // TriggerId. TriggerByTableId and FunctionId each have both a full index and a current-only
  // index.
  return create_indexes(
      Tg::Table, {
                     {"triggers___project_id__status___current_idx", {Tg::ProjectId, Tg::Status}, kPlain, current},
                     {"triggers___project_id__id___idx", {Tg::ProjectId, Tg::Id}},
                     {"triggers___trigger_by_table_id___current_idx", {Tg::TriggerByTableId}, kPlain, current},
                     {"triggers___trigger_by_table_id___idx", {Tg::TriggerByTableId}},
                     {"triggers___function_id___idx", {Tg::FunctionId}},
                     {"triggers___trigger_id__defined_on__id___idx", {Tg::TriggerId, Tg::DefinedOn, Tg::Id}},
                     {"triggers___trigger_id___current_uidx", {Tg::TriggerId}, kUnique, current},
                     {"triggers___function_id___current_idx", {Tg::FunctionId}, kPlain, current},
                 });
}

std::vector<schema::sql::view::ViewDef> Defs::create_views() const { return current::triggers::Defs().create_views(); }

// For example, scd2_close yields a database trigger named "triggers__scd2_close" with TriggerId as
// its key and DefinedOn as its start, followed by ValidTo and Id.
std::vector<Derived> Defs::create_db_triggers() const { return {scd2_close(Tg::TriggerId, Tg::DefinedOn).derived()}; }

}  // namespace qv_schema::schema::archive::v4::triggers
