/*
 * Keeps the fuzz targets in one name-ordered map: register_target fills it from static
 * initialisers, aborting on a repeated name, and find_target and target_names read it.
 */
#include <map>
#include <string>

#include "target.h"

namespace qv_fuzz {
namespace {

// Built on first call, so the static initialisers of any file may register before main.
std::map<std::string, Entry, std::less<>>& registry() {
  static std::map<std::string, Entry, std::less<>> targets;
  return targets;
}

}  // namespace

bool register_target(const char* name, Entry entry) {
  if (!registry().emplace(name, entry).second) {
    std::fprintf(stderr, "fuzz target %s registered twice\n", name);
    std::abort();
  }
  return true;
}

Entry find_target(std::string_view name) {
  auto found = registry().find(name);
  return found == registry().end() ? nullptr : found->second;
}

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const auto& [name, entry] : registry()) names.push_back(name);
  return names;
}

}  // namespace qv_fuzz
