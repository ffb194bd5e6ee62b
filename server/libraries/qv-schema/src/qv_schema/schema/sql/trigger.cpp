/*
 * Expands trigger definitions into PL/pgSQL text. Each derived() lists the CREATE FUNCTION first,
 * since the triggers name it, then the CREATE TRIGGER statements; the drops remove the triggers
 * before the function they call, all with IF EXISTS. Scd2PendingTriggerDef reuses
 * Scd2TriggerDef::render_function with an extra filter. Identifiers are written into the text
 * bare.
 */
#include "qv_schema/schema/sql/trigger.h"

#include <fmt/format.h>

#include "qv_schema/builder/postgres.h"

namespace qv_schema::schema::sql::trigger {

// Placeholders: {1} table, {2} key, {3} valid_from, {4} valid_to, {5} id, {6} extra. The lock,
// keyed on the table name and key, makes writers of one key wait until commit. The new row ends at
// the earliest later (valid_from, id) of its key, or at 'infinity'; earlier versions still open
// past its start are cut there. Example: versions starting 1 (ending 5) and 5, new at 3: the new
// row ends at 5, the one from 1 now ends at 3.
std::string Scd2TriggerDef::render_function(std::string_view extra) const {
  return fmt::format(
      "CREATE OR REPLACE FUNCTION {0}_fn() RETURNS TRIGGER AS $$\n"
      "BEGIN\n"
      "  PERFORM pg_advisory_xact_lock(hashtextextended('{1}:' || NEW.{2}, 0));\n"
      "  SELECT COALESCE(MIN({3}), 'infinity') INTO NEW.{4}\n"
      "  FROM {1}\n"
      "  WHERE {2} = NEW.{2}\n"
      "    AND ({3}, {5}) > (NEW.{3}, NEW.{5}){6};\n"
      "  UPDATE {1} SET {4} = NEW.{3}\n"
      "  WHERE {2} = NEW.{2}\n"
      "    AND ({3}, {5}) < (NEW.{3}, NEW.{5})\n"
      "    AND {4} > NEW.{3};\n"
      "  RETURN NEW;\n"
      "END;\n"
      "$$ LANGUAGE plpgsql",
      name, table.name, key.name, valid_from.name, valid_to.name, id.name, extra);
}

// The plain variant adds no filter; BEFORE INSERT lets the function set NEW's end before the row
// is written.
Derived Scd2TriggerDef::derived() const {
  return Derived{
      {render_function(""), fmt::format("CREATE TRIGGER {0} BEFORE INSERT ON {1}\n"
                                        "FOR EACH ROW EXECUTE FUNCTION {0}_fn()",
                                        name, table.name)},
      {drop_trigger(name, table.name), drop_trigger_function(name)},
  };
}

// Named after the table, not the trigger: table runs gives runs__scd2_settle.
std::string Scd2PendingTriggerDef::settle_name() const { return fmt::format("{0}__scd2_settle", def.table.name); }

// The extra filter valid_to > valid_from keeps pending versions out of the search for a later
// start. The insert trigger skips rows inserted pending, so they close nothing; the settle trigger
// runs the same function when an update moves a still-pending start forward, e.g. from = to = 7
// updated to from 9. Both triggers are dropped before the shared function.
Derived Scd2PendingTriggerDef::derived() const {
  const auto& n = def.name;
  const auto& t = def.table.name;
  const auto& vf = def.valid_from.name;
  const auto& vt = def.valid_to.name;
  std::string settle = settle_name();
  return Derived{
      {def.render_function(fmt::format("\n    AND {0} > {1}", vt, vf)),
       fmt::format("CREATE TRIGGER {0} BEFORE INSERT ON {1}\n"
                   "FOR EACH ROW WHEN (NEW.{2} IS DISTINCT FROM NEW.{3}) EXECUTE FUNCTION {0}_fn()",
                   n, t, vt, vf),
       fmt::format("CREATE TRIGGER {0} BEFORE UPDATE OF {1} ON {2}\n"
                   "FOR EACH ROW WHEN (OLD.{3} = OLD.{1} AND NEW.{1} > OLD.{1}) EXECUTE FUNCTION {4}_fn()",
                   settle, vf, t, vt, n)},
      {drop_trigger(n, t), drop_trigger(settle, t), drop_trigger_function(n)},
  };
}

// The columns are joined with ", " for the UPDATE OF list, so updates of other columns pass; every
// delete is refused, and one raising function serves both triggers.
Derived ImmutableColumnsTriggerDef::derived() const {
  std::string columns_list;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) columns_list += ", ";
    columns_list += columns[i].name;
  }
  std::string no_update = fmt::format("{0}_no_update", name);
  std::string no_delete = fmt::format("{0}_no_delete", name);
  return Derived{
      {fmt::format("CREATE OR REPLACE FUNCTION {0}_fn() RETURNS TRIGGER AS $$\n"
                   "BEGIN\n"
                   "  RAISE EXCEPTION '{1} is insert-only';\n"
                   "END;\n"
                   "$$ LANGUAGE plpgsql",
                   name, table.name),
       fmt::format("CREATE TRIGGER {0} BEFORE UPDATE OF {1} ON {2}\n"
                   "FOR EACH ROW EXECUTE FUNCTION {3}_fn()",
                   no_update, columns_list, table.name, name),
       fmt::format("CREATE TRIGGER {0} BEFORE DELETE ON {1}\n"
                   "FOR EACH ROW EXECUTE FUNCTION {2}_fn()",
                   no_delete, table.name, name)},
      {drop_trigger(no_update, table.name), drop_trigger(no_delete, table.name), drop_trigger_function(name)},
  };
}

Derived TransitionsTriggerDef::derived() const {
  using builder::quote_literal;
  const auto& s = column.name;
  std::string row;
  std::string allowed;
  auto add = [&allowed](std::string item) {
    if (!allowed.empty()) allowed += ", ";
    allowed += item;
  };
  // row is the tuple checked against the whitelist: (OLD.s, NEW.s) for plain pairs, e.g. pairs
  // (R,D) and (R,F) give VALUES ('R', 'D'), ('R', 'F'). Values are quoted as literals.
  if (const auto* pairs = std::get_if<std::vector<StatusPair>>(&transitions)) {
    row = fmt::format("(OLD.{0}, NEW.{0})", s);
    for (const auto& [from, to] : *pairs) add(fmt::format("({0}, {1})", quote_literal(from), quote_literal(to)));
  } else {
    // Scoped moves add the old scope value in front, so the allowed moves depend on the row's
    // scope before the update.
    const auto& scoped = std::get<ScopedTransitions>(transitions);
    row = fmt::format("(OLD.{0}, OLD.{1}, NEW.{1})", scoped.scope_column.name, s);
    for (const auto& [scope, pairs] : scoped.scopes) {
      for (const auto& [from, to] : pairs)
        add(fmt::format("({0}, {1}, {2})", quote_literal(scope), quote_literal(from), quote_literal(to)));
    }
  }
  // The IS DISTINCT FROM test lets updates that keep the status pass without a whitelist check.
  return Derived{
      {fmt::format("CREATE OR REPLACE FUNCTION {0}_fn() RETURNS TRIGGER AS $$\n"
                   "BEGIN\n"
                   "  IF NEW.{1} IS DISTINCT FROM OLD.{1} AND {2} NOT IN (VALUES {3}) THEN\n"
                   "    RAISE EXCEPTION '{4}.{1} cannot move from % to %', OLD.{1}, NEW.{1};\n"
                   "  END IF;\n"
                   "  RETURN NEW;\n"
                   "END;\n"
                   "$$ LANGUAGE plpgsql",
                   name, s, row, allowed, table.name),
       fmt::format("CREATE TRIGGER {0} BEFORE UPDATE OF {1} ON {2}\n"
                   "FOR EACH ROW EXECUTE FUNCTION {0}_fn()",
                   name, s, table.name)},
      {drop_trigger(name, table.name), drop_trigger_function(name)},
  };
}

std::string drop_trigger(std::string_view name, std::string_view table) {
  return fmt::format("DROP TRIGGER IF EXISTS {0} ON {1}", name, table);
}

// The name matches the {name}_fn() the create statements define.
std::string drop_trigger_function(std::string_view name) {
  return fmt::format("DROP FUNCTION IF EXISTS {0}_fn()", name);
}

}  // namespace qv_schema::schema::sql::trigger
