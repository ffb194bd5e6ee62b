#include "ruzezivadev2/format/names.h"

#include <unordered_set>

namespace qv_zederud::ruzezivadev2::format {

std::vector<std::string> unique_names(std::vector<std::string> names) {
  std::unordered_set<std::string> given;
  given.reserve(names.size());
  for (std::string& name : names) {
    if (given.count(name) != 0) {
      std::string candidate;
      for (std::size_t n = 2;; ++n) {
        candidate = name + "_" + std::to_string(n);
        if (given.count(candidate) == 0) break;
      }
      name = std::move(candidate);
    }
    given.insert(name);
  }
  return names;
}

}  // namespace qv_zederud::ruzezivadev2::format
