#include "qv_schema/schema/current.h"

#include <fmt/format.h>

#include "qv_common/fatal.h"

namespace qv_schema::schema::current {

const compose::Entities& entities() {
  static const compose::Entities list = {};
  return list;
}

std::vector<builder::Iden> project_scoped_tables() {
  return {"groups", "connections", "collections", "bundles", "functions", "function_patches", "tables",
          "dependencies", "triggers", "executions", "transactions", "physical_function_runs",
          "physical_table_data_versions", "table_partitions", "workers", "logical_function_runs",
          "logical_table_data_versions", "logical_function_run_inputs", "metrics_facts"};
}

std::uint64_t Source::current_version() const { return 13; }
std::vector<std::string> Source::tables() const { return compose::tables(entities()); }
std::vector<Derived> Source::triggers() const { return compose::triggers(entities()); }
std::vector<Derived> Source::views() const { return compose::views(entities()); }
std::vector<Derived> Source::indexes() const { return compose::indexes(entities()); }
std::vector<Derived> Source::statistics() const { return compose::statistics(entities()); }
std::vector<std::string> Source::seeds() const { return compose::seeds(entities()); }
std::vector<std::string> Source::rls() const { return compose::rls(project_scoped_tables()); }

Delta Source::delta(std::uint64_t version) const {
  qv_common::fatal::fatal(fmt::format("no migration step into schema version {}", version));
}

const Source& source() {
  static const Source value;
  return value;
}

}  // namespace qv_schema::schema::current
