#include "ruzezivadev2/find/find.h"

#include <algorithm>

#include "qv_common/log.h"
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

FindResult select(std::string_view pattern, std::vector<FileMeta> listing, std::optional<LastMod>& cursor,
                  std::optional<std::uint64_t> max_files, const Prune& prune) {
  std::vector<Found> found;
  for (auto& meta : listing) {
    std::string_view location = meta.location;
    auto slash = location.rfind('/');
    std::string name(slash == std::string_view::npos ? location : location.substr(slash + 1));
    if (matches(pattern, name)) found.push_back(Found{std::move(meta), std::move(name)});
  }
  if (prune) prune(found);
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.meta.last_modified < b.meta.last_modified; });

  FindResult result;
  if (!cursor) {
    if (max_files && found.size() > *max_files) found.resize(*max_files);
    result.accepted = std::move(found);
    return result;
  }
  const std::string key(pattern);
  for (auto& match : found) {
    if (max_files && result.accepted.size() >= *max_files) break;
    const auto& t = match.meta.last_modified;
    auto entry = cursor->entries.find(key);
    bool accepted = false;
    if (entry != cursor->entries.end()) {
      auto& e = entry->second;
      if (t > e.lastmod) {
        e.lastmod = t;
        e.names = {match.name};
        accepted = true;
      } else if (t == e.lastmod && std::find(e.names.begin(), e.names.end(), match.name) == e.names.end()) {
        e.names.push_back(match.name);
        accepted = true;
      }
    } else if (t >= cursor->initial) {
      cursor->entries.emplace(key, LastModEntry{t, {match.name}});
      accepted = true;
    }
    if (accepted) {
      result.accepted.push_back(std::move(match));
    } else if (t >= cursor->initial) {
      result.processed.push_back(std::move(match));
    }
  }
  return result;
}

Result<FindResult> find(const io::Store& store, std::optional<LastMod>& cursor, std::optional<std::uint64_t> max_files,
                        const Prune& prune) {
  // The store drops a final slash from its path, so look at the URI's own path
  // (dot segments removed: "dir/." and "dir/.." name folders too).
  const auto parsed = request::url::parse(store.uri());
  const std::string& path = store.object_path();
  if (path.empty() || !parsed.ok() || parsed->path.ends_with('/'))
    return TransporterError::NoFileName{store.display_uri()};
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);

  QV_TRY(auto listing, store.list(folder));
  constexpr std::size_t kLargeListing = 10'000;
  if (listing.size() > kLargeListing)
    qv_common::log::warn("qv_zederud::ruzezivadev2::find",
                         "transporter: listing '{}' returned {} files (> {}); held in memory before filtering",
                         store.display_uri(), listing.size(), kLargeListing);
  std::vector<FileMeta> files;
  files.reserve(listing.size());
  for (auto& object : listing) files.push_back(FileMeta{std::move(object.location), object.last_modified, object.size});
  return select(pattern, std::move(files), cursor, max_files, prune);
}

std::string dir_uri(std::string_view uri) {
  auto slash = uri.rfind('/');
  if (slash == std::string_view::npos) return std::string(uri) + "/";
  return std::string(uri.substr(0, slash + 1));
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
