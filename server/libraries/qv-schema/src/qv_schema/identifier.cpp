/*
 * Converts CamelCase member names to snake_case and splits a stringised enum member list into
 * those texts.
 */
#include "qv_schema/identifier.h"

#include <cctype>

namespace qv_schema {

std::string snake_case(std::string_view camel) {
  std::string out;
  for (char c : camel) {
    // Each upper-case letter becomes an underscore plus its lower-case form, with no underscore at
    // the start: "FullName" gives "full_name", "Id" gives "id", and "URL" gives "u_r_l".
    if (std::isupper(static_cast<unsigned char>(c))) {
      if (!out.empty()) out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// When a table is given, its text is stored first, so names_ indices match enum values that start
// at Table.
IdentifierNames::IdentifierNames(std::optional<std::string_view> table, std::string_view members) {
  if (table) names_.emplace_back(*table);
  while (!members.empty()) {
    auto comma = members.find(',');
    std::string_view member = members.substr(0, comma);
    while (!member.empty() && std::isspace(static_cast<unsigned char>(member.front()))) member.remove_prefix(1);
    while (!member.empty() && std::isspace(static_cast<unsigned char>(member.back()))) member.remove_suffix(1);
    // Empty pieces, such as those from an empty list or a trailing comma, are skipped rather than
    // stored.
    if (!member.empty()) names_.push_back(snake_case(member));
    if (comma == std::string_view::npos) break;
    members.remove_prefix(comma + 1);
  }
}

}  // namespace qv_schema
