#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_common/result.h"

// Absolute URLs as the stores need them, percent-encoding and the redaction of
// secrets in texts that reach messages, logs and responses.
namespace qv_zederud::ruzezivadev2::request::url {

struct Url {
  std::string scheme;  // lower case
  bool has_authority = false;
  std::string username;
  std::optional<std::string> password;
  std::string host;  // percent-encoded as written; lower case for special schemes
  std::optional<std::uint16_t> port;
  std::string path;  // percent-encoded, dot segments removed
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_userinfo() const { return !username.empty() || password.has_value(); }
  // host[:port]
  std::string authority() const;
};

// Parses an absolute URL the way browsers do (scheme lower-cased, dot segments
// removed, unsafe characters percent-encoded). The error is a short text such
// as "relative URL without a base".
qv_common::Result<Url, std::string> parse(std::string_view text);

// Decodes %XX escapes; malformed escapes stay as written.
std::string percent_decode(std::string_view text);

// Encodes every byte except A-Z a-z 0-9 - . _ ~ and, when `keep_slash`, '/'.
std::string percent_encode(std::string_view text, bool keep_slash = false);

// The URI with its user-info (but for the container of an abfs(s) URI without a
// password) and its query string replaced by "<redacted>" (signed URLs and SAS
// tokens travel in the query).
std::string redact(std::string_view uri);

// `text` with every URL in it redacted as above and every occurrence of one of
// `secrets` (values shorter than 4 bytes are not secrets) replaced by "<redacted>".
std::string scrub(std::string_view text, const std::vector<std::string>& secrets = {});

inline constexpr std::string_view kRedacted = "<redacted>";

}  // namespace qv_zederud::ruzezivadev2::request::url
