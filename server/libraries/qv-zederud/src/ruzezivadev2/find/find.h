#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_common/datetime.h"
#include "qv_zederud/error.h"
#include "ruzezivadev2/find/lastmod.h"

namespace qv_zederud::ruzezivadev2::io {
class Store;
}

namespace qv_zederud::ruzezivadev2::find {

// One listed object.
struct FileMeta {
  std::string location;  // the object's path in the store
  qv_common::UtcTime last_modified;
  std::uint64_t size = 0;
};

// One match: the listed object and its file name.
struct Found {
  FileMeta meta;
  std::string name;
};

struct FindResult {
  std::vector<Found> accepted;
  std::vector<Found> processed;  // matches earlier runs already took
};

// Takes matches out before the cursor sees them.
using Prune = std::function<void(std::vector<Found>&)>;

// Whether `name` matches the wildcard `pattern` ('*' any run, '?' one character,
// anchored at both ends, case-sensitive, over Unicode characters).
bool matches(std::string_view pattern, std::string_view name);

// Lists the folder of the store's object path and returns the matches of its
// last component, oldest first, split by the cursor (which advances).
Result<FindResult> find(const io::Store& store, std::optional<LastMod>& cursor, std::optional<std::uint64_t> max_files,
                        const Prune& prune = {});

// The matching, ordering and cursor walk over an already listed folder.
FindResult select(std::string_view pattern, std::vector<FileMeta> listing, std::optional<LastMod>& cursor,
                  std::optional<std::uint64_t> max_files, const Prune& prune = {});

// Everything up to and including the last '/'; a text without one gets "/" appended.
std::string dir_uri(std::string_view uri);

// The name without its last extension when that extension (ASCII lower-cased)
// is in `extensions`.
std::string strip_one_ext(std::string_view name, const std::vector<std::string_view>& extensions);

}  // namespace qv_zederud::ruzezivadev2::find
