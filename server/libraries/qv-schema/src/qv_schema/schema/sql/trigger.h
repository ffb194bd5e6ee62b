#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_schema/builder/expr.h"
#include "qv_schema/schema/source.h"

// Trigger definitions that expand into PL/pgSQL functions, their triggers and
// the statements that drop them. Names are written bare.
namespace qv_schema::schema::sql::trigger {

// Closes versions of a logical row when a new version is inserted: serialises
// writers of one key on a transaction-scoped advisory lock, ends the new
// version where the next later one begins (or at 'infinity'), and ends every
// earlier version still open past the new start.
struct Scd2TriggerDef {
  std::string name;  // the trigger; its function is name + "_fn"
  builder::Iden table;
  builder::Iden key;
  builder::Iden valid_from;
  builder::Iden valid_to;
  builder::Iden id;  // orders versions with equal starts

  Derived derived() const;
  // The function, with `extra` appended to the search for a later version.
  std::string render_function(std::string_view extra) const;
};

// For tables whose newest version may be inserted pending (valid_to equal to
// valid_from): a pending version closes nothing until its start is moved
// forward, and the search for later versions ignores pending ones.
struct Scd2PendingTriggerDef {
  Scd2TriggerDef def;

  Derived derived() const;
  std::string settle_name() const;
};

// Makes a table insert-only: updates of the columns and deletes are refused.
struct ImmutableColumnsTriggerDef {
  std::string name;
  std::vector<builder::Iden> columns;
  builder::Iden table;

  Derived derived() const;
};

using StatusPair = std::pair<std::string, std::string>;  // (from, to)

// Status moves keyed by the value of a scope column.
struct ScopedTransitions {
  builder::Iden scope_column;
  std::vector<std::pair<std::string, std::vector<StatusPair>>> scopes;
};

// Lets a status column change only along whitelisted moves.
struct TransitionsTriggerDef {
  std::string name;
  builder::Iden table;
  builder::Iden column;
  std::variant<std::vector<StatusPair>, ScopedTransitions> transitions;

  Derived derived() const;
};

std::string drop_trigger(std::string_view name, std::string_view table);
std::string drop_trigger_function(std::string_view name);

}  // namespace qv_schema::schema::sql::trigger
