#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_common/datetime.h"
#include "qv_zederud/error.h"

namespace qv_zederud::ruzezivadev2::find {

// A file that a run copied, in the version it copied: the size and time it
// was listed with, and the store's entity tag (ETag; on GCS the generation)
// read before the copy started, where the store has one.
struct CopiedVersion {
  std::string name;
  std::uint64_t size = 0;
  qv_common::UtcTime modified;
  std::string etag;  // empty when the store has none

  bool operator==(const CopiedVersion&) const = default;
};

// The newest modification time accepted for one folder and pattern, the names
// accepted at exactly that time, and the files that the purge may delete: those
// copied by the run that wrote the cursor (and those whose purge is still due).
struct LastModEntry {
  qv_common::UtcTime lastmod;
  std::vector<std::string> names;
  std::vector<CopiedVersion> copied = {};

  bool operator==(const LastModEntry&) const = default;
};

// The last-modified cursor of find and find-copy, exchanged with the caller only
// as its text form: unpadded standard base64 of compact JSON. Version 2 keys its
// entries by folder and pattern (see entry_key) and records the copies; the
// first version, keyed by the pattern alone and without copies, is still read.
struct LastMod {
  qv_common::UtcTime initial;
  std::map<std::string, LastModEntry> entries;  // by entry_key (version 1: by pattern)

  Result<std::string> encode() const;
  static Result<LastMod> decode(std::string_view text);

  bool operator==(const LastMod&) const = default;
};

// The bound of a cursor's text that a run writes: half of what a request may
// hold, so that the request that gives it back is always read. A run records
// no more copies than fit (see record_bytes).
inline constexpr std::size_t kMaxCursorBytes = std::size_t{32} << 20;

// Whether an entity tag (or generation) is short enough to be recorded: 128
// bytes of JSON at most, which real tags never reach. A file whose tag is not
// is not recorded (a purge keeps it, and the next run copies it again).
bool recordable_tag(std::string_view tag);

// The most bytes of cursor JSON (before base64) that recording `name` as
// copied adds: its record with the longest recordable tag, and the name among
// those taken at the entry's time.
std::size_t record_bytes(std::string_view name);

// The bytes of cursor JSON that the records of the entry `key` may take so that
// the text of the whole cursor stays within `bound`: the bound less everything
// else the cursor holds.
std::size_t room_for_records(const LastMod& cursor, const std::string& key, std::size_t bound);

// The key of a folder's entry: the folder as an identity of its store (kind,
// endpoint, account, bucket or container, path), a slash and the pattern. A
// pattern holds no slash, so a key of the first version never looks like one.
std::string entry_key(std::string_view folder, std::string_view pattern);

// The cursor of a request: decoded from `lastmod_info` when given (then
// `initial_lastmod` is ignored), a fresh cursor from `initial_lastmod`, or none.
Result<std::optional<LastMod>> make_cursor(const std::optional<qv_common::UtcTime>& initial_lastmod,
                                           const std::optional<std::string>& lastmod_info);

}  // namespace qv_zederud::ruzezivadev2::find
