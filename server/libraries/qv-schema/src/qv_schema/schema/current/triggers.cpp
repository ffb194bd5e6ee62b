/*
 * Describes triggers as a versioned history. TriggerId is the logical key shared by all versions
 * of one trigger, Id names one version, and ValidFrom and ValidTo bound when that version applies.
 * create_indices builds some indexes twice: once over every version, and once limited by the
 * condition current_version gives, including a unique index on TriggerId among those rows.
 * create_views builds a names view and, on top of it, a read view without system triggers.
 * create_db_triggers adds an scd2_close database trigger keyed on TriggerId.
 */
#include "qv_schema/schema/current/triggers.h"

#include "qv_schema/schema/current/identifiers.h"
#include "qv_schema/schema/current/shared.h"
#include "qv_schema/schema/sql/table.h"

namespace qv_schema::schema::current::triggers {

namespace b = builder;
using namespace sql::table;
using enum Type;
using enum Null;
using enum Key;
using users::Users;
using Tg = Triggers;
using collections::Collections;
using collections::CollectionsResolved;

std::vector<b::TableCreateStatement> Defs::create_tables() const {
  // ValidTo is NOT NULL, so every version, current or not, must store an end value. Of all the id
  // columns, only CollectionId has a foreign key.
  return {create_table(Tg::Table,
                       {
                           {Tg::Id, IdText, NotNull, {}, PrimaryKey},
                           {Tg::ProjectId, IdText, NotNull},
                           {Tg::CollectionId, IdText, NotNull},
                           {Tg::TriggerId, IdText, NotNull},  // logical key
                           {Tg::FunctionId, IdText, NotNull},
                           {Tg::TriggerByCollectionId, IdText, NotNull},
                           {Tg::TriggerByFunctionId, IdText, NotNull},
                           {Tg::TriggerByTableId, IdText, NotNull},
                           {Tg::Status, Text, NotNull},
                           {Tg::ValidFrom, Timestamptz, NotNull},
                           {Tg::DefinedById, IdText, NotNull},
                           {Tg::System, Boolean, NotNull},
                           {Tg::ValidTo, Timestamptz, NotNull},
                       },
                       {
                           {Tg::CollectionId, Collections::Table},
                       })};
}

std::vector<b::IndexCreateStatement> Defs::create_indices() const {
  // `current` is the filter passed to the entries marked kPlain or kUnique with it. Entries
  // without it cover every version, so a pair such as the two trigger_by_table_id indexes differs
  // only in that filter.
  auto current = current_version<Tg>();
  return create_indexes(
      Tg::Table, {
                     {"triggers___project_id__status___current_idx", {Tg::ProjectId, Tg::Status}, kPlain, current},
                     {"triggers___project_id__id___idx", {Tg::ProjectId, Tg::Id}},
                     {"triggers___trigger_by_table_id___current_idx", {Tg::TriggerByTableId}, kPlain, current},
                     {"triggers___trigger_by_table_id___idx", {Tg::TriggerByTableId}},
                     {"triggers___function_id___idx", {Tg::FunctionId}},
                     {"triggers___trigger_id__valid_from__id___idx", {Tg::TriggerId, Tg::ValidFrom, Tg::Id}},
                     {"triggers___trigger_id___current_uidx", {Tg::TriggerId}, kUnique, current},
                     {"triggers___function_id___current_idx", {Tg::FunctionId}, kPlain, current},
                 });
}

std::vector<sql::view::ViewDef> Defs::create_views() const {
  const char* trigger_by_collection = "trigger_by_collection";
  b::SelectStatement with_names;
  // CollectionsResolved is joined twice, the second time under the alias trigger_by_collection.
  // This lets the owning collection and the collection the trigger listens to each get their own
  // name column.
  with_names.column(b::asterisk(Tg::Table))
      .expr_as(b::col(CollectionsResolved::Table, Collections::Name), "collection")
      .expr_as(b::col(CollectionsResolved::Table, "deleted"), "collection_deleted")
      .expr_as(b::col(trigger_by_collection, Collections::Name), "trigger_by_collection")
      .from(b::table(Tg::Table))
      .left_join(b::table(CollectionsResolved::Table),
                 b::col(Tg::Table, Tg::CollectionId).eq(b::col(CollectionsResolved::Table, Collections::Id)))
      .left_join(b::table(Users::Table), b::col(Tg::Table, Tg::DefinedById).eq(b::col(Users::Table, Users::Id)))
      .left_join(b::table_as(CollectionsResolved::Table, trigger_by_collection),
                 b::col(Tg::Table, Tg::TriggerByCollectionId).eq(b::col(trigger_by_collection, Collections::Id)));

  // User-defined triggers only.
  b::SelectStatement read;
  // The read view selects from triggers__with_names by name, so it depends on the first view. The
  // returned list keeps the names view first, and the read view keeps only rows whose System is
  // false.
  read.column(b::asterisk()).from(b::table("triggers__with_names")).and_where(b::col(Tg::System).eq(b::val(false)));
  return {{with_names, "triggers__with_names"}, {read, "triggers__read"}};
}

// One derived database trigger, built by scd2_close on TriggerId, the column that groups the
// versions of a trigger.
std::vector<Derived> Defs::create_db_triggers() const { return {scd2_close(Tg::TriggerId).derived()}; }

}  // namespace qv_schema::schema::current::triggers
