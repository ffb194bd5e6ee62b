#pragma once
#include <string>
#include <utility>
#include <vector>

namespace qv_zederud::ruzezivadev2::request {

// A place to read or write: a URI and configuration keys (in document order).
struct Location {
  std::string uri;
  std::vector<std::pair<std::string, std::string>> configs;

  bool operator==(const Location&) const = default;
};

enum class Locality { Local, Remote };

// Local when the URI has no "://" or its scheme is exactly "file".
Locality locality(std::string_view uri);

}  // namespace qv_zederud::ruzezivadev2::request
