#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace qv_kubernetes::runtime::gateway::resolver {

// A reference inside a configuration value: "${{kind}}", "${{kind:category}}",
// with "?" before the closing braces when it is optional.
struct Placeholder {
  std::string kind;
  std::optional<std::string> category;  // present, possibly empty, when a colon follows the kind
  bool optional = false;

  // The placeholder's text, rebuilt.
  std::string token() const;
  bool operator==(const Placeholder&) const = default;
};

// The expression that recognises placeholders, built once.
const re2::RE2& PLACEHOLDER_PATTERN();

// One placeholder found in a text: where it starts and ends, and what it says.
struct PlaceholderMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  Placeholder placeholder;
};

// Every placeholder of a text, left to right.
std::vector<PlaceholderMatch> find_placeholders(std::string_view text);

bool contains_placeholder(std::string_view text);

// Whether the text is exactly one placeholder and nothing else.
bool is_whole_placeholder(std::string_view text);

}  // namespace qv_kubernetes::runtime::gateway::resolver
