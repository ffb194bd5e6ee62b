#pragma once
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace qv_database::components {

// What an upgrade does to one schema.
struct UpgradeAction {
  // No version recorded: install the source's catalogue.
  struct Install {
    std::uint64_t version;
    bool operator==(const Install&) const = default;
  };
  // Apply the steps into each version after `from`, up to `to`.
  struct Upgrade {
    std::uint64_t from;
    std::uint64_t to;
    std::vector<std::uint64_t> versions;  // from + 1, ..., to
    bool operator==(const Upgrade&) const = default;
  };
  struct UpToDate {
    std::uint64_t version;
    bool operator==(const UpToDate&) const = default;
  };
  // The database is newer than this code.
  struct Newer {
    std::uint64_t database;
    std::uint64_t built_in;
    bool operator==(const Newer&) const = default;
  };

  std::variant<Install, Upgrade, UpToDate, Newer> step;

  // The plan for a schema at `database` (none recorded) and code at `built_in`.
  static UpgradeAction plan(std::optional<std::uint64_t> database, std::uint64_t built_in);

  template <class V>
  const V* as() const {
    return std::get_if<V>(&step);
  }
  bool operator==(const UpgradeAction&) const = default;
};

}  // namespace qv_database::components
