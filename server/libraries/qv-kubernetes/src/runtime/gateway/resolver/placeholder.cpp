/*
 * Implements the placeholder grammar by hand. match_at recognises one placeholder at a given
 * position, and find tries each '$' in turn. find_placeholders chains find calls, each starting
 * from the end of the last match, so matches never overlap. All helpers share one static pattern
 * instance.
 */
#include "runtime/gateway/resolver/placeholder.h"

namespace qv_kubernetes::runtime::gateway::resolver {

// For example, kind "secret", category "db" and optional give "${{secret:db?}}"; a present but
// empty category still writes the colon.
std::string Placeholder::token() const {
  std::string out = "${{" + kind;
  if (category) out += ":" + *category;
  if (optional) out += "?";
  return out + "}}";
}

namespace {

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
bool is_category(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }

}  // namespace

std::optional<PlaceholderMatch> PlaceholderPattern::match_at(std::string_view text, std::size_t at) const {
  if (text.substr(at, 3) != "${{") return std::nullopt;
  std::size_t pos = at + 3;
  const std::size_t kind_begin = pos;
  // The kind must start with a letter, so "${{1x}}" is not a placeholder.
  if (pos >= text.size() || !is_alpha(text[pos])) return std::nullopt;
  while (pos < text.size() && is_alnum(text[pos])) ++pos;
  PlaceholderMatch m;
  m.begin = at;
  m.placeholder.kind = std::string(text.substr(kind_begin, pos - kind_begin));
  // A colon takes zero or more category characters, so "${{env:}}" gives a present but empty
  // category.
  if (pos < text.size() && text[pos] == ':') {
    const std::size_t category_begin = ++pos;
    while (pos < text.size() && is_category(text[pos])) ++pos;
    m.placeholder.category = std::string(text.substr(category_begin, pos - category_begin));
  }
  if (pos < text.size() && text[pos] == '?') {
    m.placeholder.optional = true;
    ++pos;
  }
  // Anything else before the braces, such as the space in "${{env:a b}}" or a second '?', rejects
  // the match at this '$'.
  if (text.substr(pos, 2) != "}}") return std::nullopt;
  m.end = pos + 2;
  return m;
}

std::optional<PlaceholderMatch> PlaceholderPattern::find(std::string_view text, std::size_t from) const {
  // After a failed match the scan moves to the next '$', so "$${{env:A}}" still finds the
  // placeholder starting at index 1.
  for (std::size_t at = text.find('$', from); at != std::string_view::npos; at = text.find('$', at + 1)) {
    if (auto m = match_at(text, at)) return m;
  }
  return std::nullopt;
}

const PlaceholderPattern& PLACEHOLDER_PATTERN() {
  static const PlaceholderPattern pattern;
  return pattern;
}

std::vector<PlaceholderMatch> find_placeholders(std::string_view text) {
  std::vector<PlaceholderMatch> out;
  // Each search starts where the previous match ended, so adjacent placeholders such as
  // "${{a}}${{b}}" are both found.
  for (auto m = PLACEHOLDER_PATTERN().find(text); m; m = PLACEHOLDER_PATTERN().find(text, m->end)) {
    out.push_back(std::move(*m));
  }
  return out;
}

bool contains_placeholder(std::string_view text) { return PLACEHOLDER_PATTERN().find(text).has_value(); }

bool is_whole_placeholder(std::string_view text) {
  // Only a match at position 0 counts, and it must reach the end, so " ${{a}}" and "${{a}}x" are
  // not whole.
  const auto m = PLACEHOLDER_PATTERN().match_at(text, 0);
  return m && m->end == text.size();
}

}  // namespace qv_kubernetes::runtime::gateway::resolver
