#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_common/datetime.h"
#include "qv_zederud/error.h"

namespace qv_zederud::ruzezivadev2::find {

// The newest modification time accepted for one pattern, and the names accepted
// at exactly that time.
struct LastModEntry {
  qv_common::UtcTime lastmod;
  std::vector<std::string> names;

  bool operator==(const LastModEntry&) const = default;
};

// The last-modified cursor of find and find-copy, exchanged with the caller only
// as its text form: unpadded standard base64 of compact JSON.
struct LastMod {
  qv_common::UtcTime initial;
  std::map<std::string, LastModEntry> entries;  // by wildcard pattern

  Result<std::string> encode() const;
  static Result<LastMod> decode(std::string_view text);

  bool operator==(const LastMod&) const = default;
};

// The cursor of a request: decoded from `lastmod_info` when given (then
// `initial_lastmod` is ignored), a fresh cursor from `initial_lastmod`, or none.
Result<std::optional<LastMod>> make_cursor(const std::optional<qv_common::UtcTime>& initial_lastmod,
                                           const std::optional<std::string>& lastmod_info);

}  // namespace qv_zederud::ruzezivadev2::find
