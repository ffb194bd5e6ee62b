/*
 * Keeps, under one mutex, the earliest line on which each left-out field path is reported, up to
 * kMaxFields paths, and lists them by that line.
 */
#include "ruzezivadev2/format/left_out.h"

#include <algorithm>

namespace qv_zederud::ruzezivadev2::format {

void LeftOutFields::add(const std::string& path, std::uint64_t line) {
  std::lock_guard lock(mutex_);
  if (const auto found = first_lines_.find(path); found != first_lines_.end()) {
    // Pieces may report in any order, so the smaller line wins.
    found->second = std::min(found->second, line);
  } else if (first_lines_.size() < kMaxFields) {
    first_lines_.emplace(path, line);
  } else {
    more_ = true;
  }
}

std::vector<LeftOutFields::Field> LeftOutFields::by_line() const {
  std::vector<Field> fields;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, line] : first_lines_) fields.push_back({path, line});
  }
  // A stable sort over the map's path order lists fields that share a line by path.
  std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.line < b.line; });
  return fields;
}

bool LeftOutFields::more_than_kept() const {
  std::lock_guard lock(mutex_);
  return more_;
}

}  // namespace qv_zederud::ruzezivadev2::format
