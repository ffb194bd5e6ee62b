/*
 * Resolves secret placeholders. A materialising walk reads the secret from an environment variable
 * whose name is built from the value's path in the document. A resolving walk of an auto secret
 * either keeps the current value or reuses a value already recorded for the category. Failing
 * both, it generates one from the category's generator name. Values are recorded in the shared
 * tables, so later uses of the category without a current value get the same text.
 */
#include "runtime/gateway/resolver/secret.h"

#include <fmt/format.h>

#include "base/error/server_tool.h"
#include "qv_common/env.h"
#include "qv_common/random.h"

namespace qv_kubernetes::runtime::gateway::resolver {
namespace {

using base::error::ResolverError;

std::string random_hex(std::size_t bytes) {
  std::string out;
  while (out.size() < bytes * 2) out += fmt::format("{:08x}", qv_common::random::next_u32());
  out.resize(bytes * 2);
  return out;
}

// A generated value for a generator name; none for an unknown name.
std::optional<std::string> generate(std::string_view generator) {
  // The category names the generator, and names are compared exactly.
  if (generator == "jwt_signing_key") return random_hex(32);
  if (generator == "postgres_system_user") return std::string("postgres");
  if (generator == "postgres_system_password" || generator == "postgres_apiserver_password" ||
      generator == "postgres_aiagent_password")
    return qv_common::random::password();
  // A fixed prefix followed by 64 random hex characters.
  if (generator == "service_token") return "qvk_v1_" + random_hex(32);
  return std::nullopt;
}

// Upper-case ASCII letters and digits stay; every other character, however many
// bytes it takes, becomes one underscore.
std::string encode_segment(std::string_view segment) {
  // The output holds only upper-case letters, digits and underscores.
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const auto c = static_cast<unsigned char>(segment[i]);
    // Continuation bytes of a multi-byte UTF-8 character are skipped, so only the lead byte adds
    // an underscore; a two-byte "é" gives a single '_'.
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '_';
    }
  }
  // A leading digit gets an underscore in front, so "0db" becomes "_0DB" and the name never starts
  // with a digit.
  if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
  return out;
}

}  // namespace

const std::vector<std::string_view>& SecretResolver::generators() {
  static const std::vector<std::string_view> names{"jwt_signing_key",           "postgres_system_user",
                                                   "postgres_system_password",  "postgres_apiserver_password",
                                                   "postgres_aiagent_password", "service_token"};
  return names;
}

ResolveResult SecretResolver::secret_key(const ResolveContext& context) {
  std::string key;
  // Each segment is encoded, and segments are joined by a double underscore. For example,
  // {"database", "password"} gives "DATABASE__PASSWORD", and {"items", "0"} gives "ITEMS___0",
  // since "0" becomes "_0".
  for (std::size_t i = 0; i < context.path.size(); ++i) {
    // An empty segment is refused with the path shown rather than encoded to nothing between
    // separators.
    if (context.path[i].empty()) {
      const base::error::ServerToolError cause(base::error::ServerToolError::Kind::EmptyPathSegment,
                                               {"<consumer config>", context.path_text()});
      return ResolverError::secret_key_encoding_failed(context.displayed(), cause.message());
    }
    if (i > 0) key += "__";
    key += encode_segment(context.path[i]);
  }
  return key;
}

void SecretResolver::remember(VisitorTables& tables, const std::string& category, const std::string& value) {
  // Replaces any earlier value for the category.
  tables.secrets[category] = value;
}

ResolveResult SecretResolver::materialize(const ResolveContext& context) const {
  auto key = secret_key(context);
  if (!key.ok()) return key;
  // Unlike environment placeholders, the variable's value is returned without trimming.
  if (auto value = qv_common::env::var(*key)) return *value;
  if (context.placeholder.optional) return std::string();
  return ResolverError::environment_variable_not_found(*key);
}

ResolveResult SecretResolver::resolve(const ResolveContext& context) const {
  // A plain secret resolves the same way in both walks.
  if (!auto_) return materialize(context);
  const std::string category = context.placeholder.category.value_or("");
  // A value already in the document wins and is recorded for later uses of the category.
  if (context.current_value) {
    remember(context.tables, category, *context.current_value);
    return *context.current_value;
  }
  if (auto known = context.tables.secrets.find(category); known != context.tables.secrets.end()) return known->second;
  auto value = generate(category);
  // An unknown generator name fails, and the error lists the six known names.
  if (!value) return ResolverError::unknown_generator(category, context.displayed(), join(generators(), ", "));
  remember(context.tables, category, *value);
  return *value;
}

}  // namespace qv_kubernetes::runtime::gateway::resolver
