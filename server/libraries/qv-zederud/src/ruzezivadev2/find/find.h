#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  // The cursor's record of this file as copied, when the listed version is
  // the recorded one: only such a match may be purged.
  std::optional<CopiedVersion> copied = {};
};

struct FindResult {
  std::vector<Found> accepted;
  std::vector<Found> processed;  // matches earlier runs already took
  std::string key;               // the cursor entry of the folder and pattern
  // The bytes of cursor JSON left for more records of the entry (see
  // Walk::cursor_bound) once the accepted files' are counted.
  std::size_t room = 0;
};

// The cursor's entry never moves past the run's clock by more than this: a
// file dated later is taken with a warning, and files that arrive meanwhile
// with earlier times are not hidden behind it.
inline constexpr std::int64_t kClockAllowanceSeconds = 10;

// How a run walks the cursor.
struct Walk {
  // The folder's identity (see entry_key); empty: the entry is the pattern's alone.
  std::string folder;
  // The run purges what earlier runs copied: every match that the entry does
  // not record as copied in its listed version is taken, whatever its time
  // (a file renamed into place with an older time, one left by a purge).
  // Files that killed purges left hidden in the folder are put back first.
  bool purging = false;
  // The run's clock, which bounds the entry's time (find() reads it again
  // once the folder is listed); none: unbounded.
  std::optional<qv_common::UtcTime> now;
  // The folder's identity as an earlier release wrote it, when it differs:
  // its entry serves the folder that has none under `folder`.
  std::string former_folder = {};
  // The bound of the cursor's text: files are taken, as with max_files, only
  // while the records of the copies (record_bytes) fit; none: unbounded.
  std::optional<std::size_t> cursor_bound = {};
};

// Takes matches out before the cursor sees them.
using Prune = std::function<void(std::vector<Found>&)>;

// Whether `name` matches the wildcard `pattern` ('*' any run, '?' one character,
// anchored at both ends, case-sensitive, over Unicode characters).
bool matches(std::string_view pattern, std::string_view name);

// Lists the folder of the store's object path and returns the matches of its
// last component, oldest first, split by the cursor (which advances).
// A match the entry records as copied in another version is taken again. A
// cursor whose entry for the folder is missing falls back on an entry of the
// pattern alone (the first version of the cursor) to find, never to purge.
Result<FindResult> find(const io::Store& store, std::optional<LastMod>& cursor, std::optional<std::uint64_t> max_files,
                        const Prune& prune = {}, const Walk& walk = {});

// The matching, ordering and cursor walk over an already listed folder.
FindResult select(std::string_view pattern, std::vector<FileMeta> listing, std::optional<LastMod>& cursor,
                  std::optional<std::uint64_t> max_files, const Prune& prune = {}, const Walk& walk = {});

// A URI split where its path ends: the text before the first '?' or '#', and
// the rest (the query and fragment with their marks; a SAS token).
std::pair<std::string_view, std::string_view> split_at_query(std::string_view uri);

// The folder of a URI: its text up to and including the last '/' of its path
// (a path without one gets "/" appended), followed by its query and fragment.
std::string dir_uri(std::string_view uri);

// A URI naming a folder: its path ended by a '/' (added when missing),
// followed by its query and fragment.
std::string folder_uri(std::string_view uri);

// The name without its last extension when that extension (ASCII lower-cased)
// is in `extensions`.
std::string strip_one_ext(std::string_view name, const std::vector<std::string_view>& extensions);

}  // namespace qv_zederud::ruzezivadev2::find
