#include "ruzezivadev2/find/find.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "qv_common/log/log.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::find {
namespace {

// Splits UTF-8 into code points; a byte that starts no valid sequence stands alone.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(0xDC00 + c);  // keep an invalid byte distinct from any valid character
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

bool matches(std::string_view pattern_text, std::string_view name_text) {
  const auto pattern = code_points(pattern_text);
  const auto name = code_points(name_text);
  std::size_t p = 0, n = 0;
  std::optional<std::size_t> star;  // pattern position after the last star
  std::size_t star_name = 0;        // name position the last star resumes from
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      while (p < pattern.size() && pattern[p] == U'*') ++p;  // a run of stars is one star
      star = p;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star) {
      p = *star;
      n = ++star_name;  // the star absorbs one more character
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

namespace {

// The entry's high-water mark, with its names in a set, so that many files
// of one time cost no search through the names each.
class Mark {
 public:
  explicit Mark(LastModEntry* entry) { reset(entry); }

  void reset(LastModEntry* entry) {
    entry_ = entry;
    names_.clear();
    if (entry_ != nullptr) names_.insert(entry_->names.begin(), entry_->names.end());
  }
  bool has(const std::string& name) const { return names_.count(name) > 0; }

  // Takes (t, name) into the mark.
  void advance(const qv_common::UtcTime& t, const std::string& name) {
    if (t > entry_->lastmod) {
      entry_->lastmod = t;
      entry_->names = {name};
      names_ = {name};
    } else if (t == entry_->lastmod && names_.insert(name).second) {
      entry_->names.push_back(name);
    }
  }

 private:
  LastModEntry* entry_ = nullptr;
  std::unordered_set<std::string> names_;
};

}  // namespace

FindResult select(std::string_view pattern, std::vector<FileMeta> listing, std::optional<LastMod>& cursor,
                  std::optional<std::uint64_t> max_files, const Prune& prune, const Walk& walk) {
  std::vector<Found> found;
  for (auto& meta : listing) {
    std::string_view location = meta.location;
    auto slash = location.rfind('/');
    std::string name(slash == std::string_view::npos ? location : location.substr(slash + 1));
    if (matches(pattern, name)) found.push_back(Found{std::move(meta), std::move(name), std::nullopt});
  }
  if (prune) prune(found);
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.meta.last_modified < b.meta.last_modified; });

  FindResult result;
  result.key = walk.folder.empty() ? std::string(pattern) : entry_key(walk.folder, pattern);
  if (!cursor) {
    if (max_files && found.size() > *max_files) found.resize(*max_files);
    result.accepted = std::move(found);
    return result;
  }
  auto entry = cursor->entries.find(result.key);
  if (entry == cursor->entries.end() && !walk.former_folder.empty()) {
    if (auto former = cursor->entries.find(entry_key(walk.former_folder, pattern)); former != cursor->entries.end()) {
      auto node = cursor->entries.extract(former);
      node.key() = result.key;
      entry = cursor->entries.insert(std::move(node)).position;
    }
  }
  if (entry == cursor->entries.end() && !walk.folder.empty()) {
    // A cursor of the first version: its pattern's mark serves the finding;
    // it records no copies, so nothing is purged by it.
    if (auto legacy = cursor->entries.find(std::string(pattern)); legacy != cursor->entries.end())
      entry = cursor->entries.emplace(result.key, LastModEntry{legacy->second.lastmod, legacy->second.names, {}}).first;
  }
  std::map<std::string_view, const CopiedVersion*> recorded;
  if (entry != cursor->entries.end())
    for (const auto& copied : entry->second.copied) recorded.emplace(copied.name, &copied);
  std::optional<qv_common::UtcTime> clock_bound;
  if (walk.now) clock_bound = qv_common::UtcTime{walk.now->seconds + kClockAllowanceSeconds, walk.now->nanos};
  std::size_t future = 0;
  Found first_future;
  Mark mark(entry == cursor->entries.end() ? nullptr : &entry->second);
  // The cursor JSON that this entry's records may still take.
  result.room = walk.cursor_bound ? room_for_records(*cursor, result.key, *walk.cursor_bound)
                                  : std::numeric_limits<std::size_t>::max();
  bool out_of_room = false;

  for (auto& match : found) {
    const bool full = (max_files && result.accepted.size() >= *max_files) || out_of_room;
    // Past the limit nothing is taken, but a purge still finds what it may delete.
    if (full && !walk.purging) break;
    const auto& t = match.meta.last_modified;
    const bool in_clock = !clock_bound || t <= *clock_bound;
    const auto record = recorded.find(match.name);
    const CopiedVersion* copied = record == recorded.end() ? nullptr : record->second;
    if (copied != nullptr && copied->size == match.meta.size && copied->modified == t) {
      // Without purge its record stays; with purge only when its delete fails
      // (then as room is left, see FindResult::room).
      if (walk.cursor_bound && !walk.purging) result.room -= std::min(result.room, record_bytes(match.name));
      match.copied = *copied;
      if (!full && in_clock) mark.advance(t, match.name);
      result.processed.push_back(std::move(match));
      continue;
    }
    if (full || t < cursor->initial) continue;
    const bool taken = walk.purging || copied != nullptr || entry == cursor->entries.end() ||
                       t > entry->second.lastmod || (t == entry->second.lastmod && !mark.has(match.name));
    if (!taken) {
      result.processed.push_back(std::move(match));
      continue;
    }
    if (walk.cursor_bound) {
      const std::size_t bytes = record_bytes(match.name);
      if (bytes > result.room) {
        out_of_room = true;
        if (!walk.purging) break;
        continue;
      }
      result.room -= bytes;
    }
    if (entry == cursor->entries.end()) {
      entry = cursor->entries.emplace(result.key, LastModEntry{cursor->initial, {}}).first;
      mark.reset(&entry->second);
    }
    if (in_clock) {
      mark.advance(t, match.name);
    } else if (future++ == 0) {
      first_future = match;
    }
    result.accepted.push_back(std::move(match));
  }
  if (out_of_room)
    qv_common::log::warn("qv_zederud::ruzezivadev2::find",
                         "transporter: this run takes {} file(s): the cursor records no more copies than fit in {} "
                         "bytes of text; the files left are copied by later runs",
                         result.accepted.size(), *walk.cursor_bound);
  if (future > 0)
    qv_common::log::warn("qv_zederud::ruzezivadev2::find",
                         "transporter: {} file(s) dated later than this run's clock ({}) allows, the first '{}' at {}: "
                         "taken, and the cursor does not move past the clock",
                         future, qv_common::format_rfc3339(*walk.now), first_future.name,
                         qv_common::format_rfc3339(first_future.meta.last_modified));
  return result;
}

Result<FindResult> find(const io::Store& store, std::optional<LastMod>& cursor, std::optional<std::uint64_t> max_files,
                        const Prune& prune, const Walk& walk) {
  // The store drops a final slash from its path, so look at the URI's own path
  // (dot segments removed: "dir/." and "dir/.." name folders too).
  const auto parsed = request::url::parse(store.uri());
  const std::string& path = store.object_path();
  if (path.empty() || !parsed.ok() || parsed->path.ends_with('/'))
    return TransporterError::NoFileName{store.display_uri()};
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);

  // A file that a killed purge left hidden is listed again, like any other.
  if (walk.purging) store.restore_dead_purges(folder);
  QV_TRY(auto listing, store.list(folder));
  constexpr std::size_t kLargeListing = 10'000;
  if (listing.size() > kLargeListing)
    qv_common::log::warn("qv_zederud::ruzezivadev2::find",
                         "transporter: listing '{}' returned {} files (> {}); held in memory before filtering",
                         store.display_uri(), listing.size(), kLargeListing);
  std::vector<FileMeta> files;
  files.reserve(listing.size());
  for (auto& object : listing) files.push_back(FileMeta{std::move(object.location), object.last_modified, object.size});
  // The clock is read once the listing is in: a file written while the folder
  // was listed is no future file.
  Walk bounded = walk;
  if (bounded.now) bounded.now = qv_common::UtcTime::now();
  return select(pattern, std::move(files), cursor, max_files, prune, bounded);
}

std::pair<std::string_view, std::string_view> split_at_query(std::string_view uri) {
  const std::size_t end = std::min(uri.find_first_of("?#"), uri.size());
  return {uri.substr(0, end), uri.substr(end)};
}

std::string dir_uri(std::string_view uri) {
  const auto [path, query] = split_at_query(uri);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("{}/{}", path, query);
  return fmt::format("{}{}", path.substr(0, slash + 1), query);
}

std::string folder_uri(std::string_view uri) {
  const auto [path, query] = split_at_query(uri);
  return fmt::format("{}{}{}", path, path.ends_with('/') ? "" : "/", query);
}

std::string strip_one_ext(std::string_view name, const std::vector<std::string_view>& extensions) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace qv_zederud::ruzezivadev2::find
