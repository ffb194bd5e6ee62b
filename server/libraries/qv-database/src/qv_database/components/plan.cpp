/*
 * Turns the database's recorded version and the built-in version into one of four actions:
 * install, upgrade, up to date, or newer.
 */
#include "qv_database/components/plan.h"

namespace qv_database::components {

UpgradeAction UpgradeAction::plan(std::optional<std::uint64_t> database, std::uint64_t built_in) {
  if (!database) return {Install{built_in}};
  if (*database == built_in) return {UpToDate{built_in}};
  if (*database > built_in) return {Newer{*database, built_in}};
  Upgrade upgrade{*database, built_in, {}};
  // E.g. database 3 and built-in 5 give versions {4, 5}.
  for (std::uint64_t v = *database + 1; v <= built_in; ++v) upgrade.versions.push_back(v);
  return {std::move(upgrade)};
}

}  // namespace qv_database::components
