/*
 * Composes schema scripts from a SchemaSource: install_script for a fresh database, and
 * derived_scripts to drop and recreate triggers, views, indexes and statistics. Each Derived
 * object carries its own create and drop scripts, and the helpers append them in list order or
 * reversed.
 */
#include "qv_schema/schema/source.h"

#include "qv_common/log/log.h"

namespace qv_schema::schema {
namespace {

void append_creates(std::vector<std::string>& out, const std::vector<Derived>& objects) {
  for (const auto& object : objects) out.insert(out.end(), object.create_scripts.begin(), object.create_scripts.end());
}

void append_drops_reversed(std::vector<std::string>& out, const std::vector<Derived>& objects) {
  for (auto it = objects.rbegin(); it != objects.rend(); ++it)
    out.insert(out.end(), it->drop_scripts.begin(), it->drop_scripts.end());
}

}  // namespace

std::vector<std::string> install_script(const SchemaSource& source) {
  // Table scripts come first, derived objects after them, then seeds and RLS; tables records the
  // table count for the log entry.
  std::vector<std::string> script = source.tables();
  std::size_t tables = script.size();
  append_creates(script, source.triggers());
  append_creates(script, source.views());
  append_creates(script, source.indexes());
  append_creates(script, source.statistics());
  for (auto& text : source.seeds()) script.push_back(std::move(text));
  for (auto& text : source.rls()) script.push_back(std::move(text));
  // Checking the level first avoids building the field list when debug logging is off.
  if (qv_common::log::level_enabled(qv_common::log::Level::Debug)) {
    qv_common::log::emit(qv_common::log::Level::Debug, "qv_schema::schema::source", "Install script composed",
                         {{"version", source.current_version()}, {"tables", tables}, {"total", script.size()}});
  }
  return script;
}

DerivedScripts derived_scripts(const SchemaSource& source) {
  auto triggers = source.triggers();
  auto views = source.views();
  auto indexes = source.indexes();
  auto statistics = source.statistics();
  DerivedScripts out;
  // Each list drops in reverse order, so later objects go before earlier ones; views are dropped
  // first and recreated last, and indexes and statistics are recreated first.
  append_drops_reversed(out.drop, views);
  append_drops_reversed(out.drop, triggers);
  append_drops_reversed(out.drop, indexes);
  append_drops_reversed(out.drop, statistics);
  append_creates(out.create, indexes);
  append_creates(out.create, statistics);
  append_creates(out.create, triggers);
  append_creates(out.create, views);
  return out;
}

}  // namespace qv_schema::schema
