#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One placeholder found in a text: where it starts and ends, and what it says.
struct PlaceholderMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  Placeholder placeholder;
};

// The grammar of a placeholder is the expression `kText`. Each part ends at a
// character it cannot hold (':', '?', '}'), so a left-to-right scan without
// backtracking finds what the expression finds; a scan never crosses a '$', so
// finding every placeholder of a text takes linear time.
class PlaceholderPattern {
 public:
  static constexpr std::string_view kText = R"(\$\{\{([A-Za-z][A-Za-z0-9]*)(?::([A-Za-z0-9._-]*))?(\?)?\}\})";

  // The leftmost placeholder starting at or after `from`.
  std::optional<PlaceholderMatch> find(std::string_view text, std::size_t from = 0) const;
  // The placeholder starting exactly at `at`.
  std::optional<PlaceholderMatch> match_at(std::string_view text, std::size_t at) const;
};

const PlaceholderPattern& PLACEHOLDER_PATTERN();

// Every placeholder of a text, left to right.
std::vector<PlaceholderMatch> find_placeholders(std::string_view text);

bool contains_placeholder(std::string_view text);

// Whether the text is exactly one placeholder and nothing else.
bool is_whole_placeholder(std::string_view text);

}  // namespace qv_kubernetes::runtime::gateway::resolver
