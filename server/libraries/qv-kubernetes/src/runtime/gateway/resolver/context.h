#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/gateway/resolver/placeholder.h"

namespace qv_kubernetes::runtime::gateway::resolver {

// The names of the system values a caller may supply, in order; the index of a
// name selects its value.
inline constexpr std::size_t kSystemKeyCount = 33;
extern const std::array<std::string_view, kSystemKeyCount> SYSTEM_KEYS;

using SystemValues = std::array<std::optional<std::string>, kSystemKeyCount>;

// Where a literal category was first seen, and its value there.
struct LiteralOrigin {
  std::string location;
  std::string value;
};

// What the resolvers of one document share: the caller's system values, the
// secret values handed out so far and the literal origins, by category.
struct VisitorTables {
  SystemValues system;
  std::map<std::string, std::string> secrets;
  std::map<std::string, LiteralOrigin> literals;
};

// What a resolver sees of one placeholder.
struct ResolveContext {
  std::string_view source;  // "<config>" for configuration text
  const std::vector<std::string>& path;
  const Placeholder& placeholder;
  VisitorTables& tables;
  std::optional<std::string> current_value;   // none in a materialising walk
  std::optional<std::string> template_value;  // none in a materialising walk

  // The path segments joined by full stops.
  std::string path_text() const;
  // "<config>:database.password".
  std::string displayed() const;
};

// Texts joined by a separator.
template <class Texts>
std::string join(const Texts& texts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += separator;
    out += text;
    first = false;
  }
  return out;
}

// Path segments joined by full stops.
inline std::string join_path(const std::vector<std::string>& path) { return join(path, "."); }

}  // namespace qv_kubernetes::runtime::gateway::resolver
