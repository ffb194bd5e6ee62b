#include "runtime/gateway/resolver/placeholder.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "qv_common/fatal.h"

namespace qv_kubernetes::runtime::gateway::resolver {

std::string Placeholder::token() const {
  std::string out = "${{" + kind;
  if (category) out += ":" + *category;
  if (optional) out += "?";
  return out + "}}";
}

const re2::RE2& PLACEHOLDER_PATTERN() {
  static const re2::RE2* const pattern = [] {
    const std::string text = fmt::format(R"(\$\{{\{{({0})(?::({1}))?({2})?\}}\}})", "[A-Za-z][A-Za-z0-9]*",
                                         "[A-Za-z0-9._-]*", R"(\?)");
    auto* built = new re2::RE2(text);
    if (!built->ok()) qv_common::fatal::fatal("The placeholder pattern is invalid.");
    return built;
  }();
  return *pattern;
}

std::vector<PlaceholderMatch> find_placeholders(std::string_view text) {
  std::vector<PlaceholderMatch> out;
  const re2::RE2& pattern = PLACEHOLDER_PATTERN();
  re2::StringPiece groups[4];
  std::size_t pos = 0;
  while (pos <= text.size() &&
         pattern.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), re2::RE2::UNANCHORED, groups, 4)) {
    PlaceholderMatch m;
    m.begin = static_cast<std::size_t>(groups[0].data() - text.data());
    m.end = m.begin + groups[0].size();
    m.placeholder.kind = std::string(groups[1].data(), groups[1].size());
    if (groups[2].data() != nullptr) m.placeholder.category = std::string(groups[2].data(), groups[2].size());
    m.placeholder.optional = groups[3].data() != nullptr;
    pos = m.end;  // a match is never empty
    out.push_back(std::move(m));
  }
  return out;
}

bool contains_placeholder(std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), PLACEHOLDER_PATTERN());
}

bool is_whole_placeholder(std::string_view text) {
  return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), PLACEHOLDER_PATTERN());
}

}  // namespace qv_kubernetes::runtime::gateway::resolver
