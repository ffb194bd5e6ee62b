/*
 * Parses absolute URLs by a reduced form of the URL standard's steps, percent-encodes and decodes
 * text, and hides credentials in text. parse strips controls and splits off the scheme. It then
 * cuts the fragment and query from the end and handles file, special and other schemes separately,
 * filling the Url through parse_authority, parse_host and normalize_path. redact masks the
 * user-info and query of one URI. scrub first replaces known secret values, longest first, then
 * runs redact over every token around "://".
 */
#include "ruzezivadev2/request/url.h"

#include <algorithm>
#include <array>

namespace qv_zederud::ruzezivadev2::request::url {
namespace {

using ParseResult = qv_common::Result<Url, std::string>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ASCII-only lower-casing, so no locale affects results and bytes outside A-Z pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Expects a character that passes is_hex; 'B' gives 11 by way of lower.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// These schemes get stricter handling: a host is required and is stored decoded and lower-cased,
// '\\' reads as '/', and a default port is dropped.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The percent-encode sets of the URL standard.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Controls below 0x20, DEL and all non-ASCII bytes are in every set, and each set adds the
// printable characters listed. For example, a space in a path becomes %20, and '?' is escaped in
// paths and user-info but not in queries or fragments.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7e) return true;
  auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return any(" \"<>`");
    case Set::Query: return any(" \"#<>");
    case Set::SpecialQuery: return any(" \"#<>'");
    case Set::Path: return any(" \"#<>?`{}");
    case Set::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// `text` with each byte for which `escaped` holds written as %XX.
template <class Escaped>
std::string encode_if(std::string_view text, Escaped escaped) {
  // Escapes use upper-case hex digits: byte 0xE9 is written "%E9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (escaped(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string encode_set(std::string_view text, Set set) {
  return encode_if(text, [set](unsigned char c) { return in_set(c, set); });
}

// Dot segments may be percent-encoded in either case: "%2E" and "%2e" both count.
bool is_single_dot(std::string_view s) { return s == "." || lowered(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const std::string l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// `path` starts with '/' or is empty; the result starts with '/'.
std::string normalize_path(std::string_view path) {
  // Holds the segments kept so far; ".." removes the last one.
  std::vector<std::string> out;
  // Skips the leading '/', so "/a/b" splits into "a" and "b".
  std::string_view rest = path.empty() ? path : path.substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const bool last = slash == std::string_view::npos;
    std::string_view segment = last ? rest : rest.substr(0, slash);
    // A ".." at the root removes nothing. When ".." or "." ends the path, an empty segment is
    // pushed so the result keeps its trailing slash: "/a/b/.." gives ["a", ""] and then "/a/".
    if (is_double_dot(segment)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(encode_set(segment, Set::Path));
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string joined;
  for (const auto& segment : out) joined += "/" + segment;
  return joined.empty() ? "/" : joined;
}

// Returns an error text, or nothing for a valid host. A bracketed host has only its characters
// checked (hex digits, ':' and '.'), not its form. A special host is checked after
// percent-decoding, so "%2F" counts as '/', and any non-ASCII byte is rejected. Other hosts are
// checked only against forbidden ASCII characters.
std::optional<std::string> parse_host(std::string_view host, bool special) {
  if (host.empty()) return std::string("empty host");
  if (host.front() == '[') {
    // The size check rejects "[]".
    if (host.back() != ']' || host.size() < 3) return std::string("invalid IPv6 address");
    for (char c : host.substr(1, host.size() - 2))
      if (!is_hex(c) && c != ':' && c != '.') return std::string("invalid IPv6 address");
    return std::nullopt;
  }
  if (special) {
    const std::string decoded = percent_decode(host);
    for (char ch : decoded) {
      const auto c = static_cast<unsigned char>(ch);
      if (c > 0x7e) return std::string("invalid international domain name");
      if (c <= 0x20 || std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos)
        return std::string("invalid domain character");
    }
    return std::nullopt;
  }
  for (char ch : host) {
    if (ch == '\0' || ch == ' ' || std::string_view("#/:<>?@[\\]^|\t\n\r").find(ch) != std::string_view::npos)
      return std::string("invalid domain character");
  }
  return std::nullopt;
}

std::optional<std::string> parse_authority(std::string_view authority, bool special, Url& url) {
  std::string_view hostport = authority;
  // rfind takes the last '@', so in "a@b@host" the user-info is "a@b", and its '@' is escaped by
  // the Userinfo set.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    // The password starts after the first ':', so "u:p:q" gives password "p:q" with its ':'
    // escaped.
    const std::size_t colon = userinfo.find(':');
    url.username = encode_set(userinfo.substr(0, colon), Set::Userinfo);
    if (colon != std::string_view::npos) url.password = encode_set(userinfo.substr(colon + 1), Set::Userinfo);
    if (hostport.empty()) return std::string("empty host");
  }
  std::string_view host = hostport;
  std::optional<std::string_view> port_text;
  // For a bracketed host, the port can only follow the ']'; a plain colon search would cut inside
  // the IPv6 address.
  if (!hostport.empty() && hostport.front() == '[') {
    const std::size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::string("invalid IPv6 address");
    host = hostport.substr(0, close + 1);
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::string("invalid IPv6 address");
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = hostport.find(':'); colon != std::string_view::npos) {
    host = hostport.substr(0, colon);
    port_text = hostport.substr(colon + 1);
    if (host.empty()) return std::string("empty host");
  }
  if (port_text && !port_text->empty()) {
    std::uint32_t value = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return std::string("invalid port number");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so a long run of digits cannot overflow; "65536" fails on its
      // last digit.
      if (value > 65535) return std::string("invalid port number");
    }
    // Comparing with the default needs url.scheme, so parse sets the scheme before calling here.
    if (!(special && default_port(url.scheme) == value)) url.port = static_cast<std::uint16_t>(value);
  }
  if (special || !host.empty()) {
    if (auto error = parse_host(host, special)) return error;
  }
  // Special hosts are decoded and lower-cased: "EX%41mple" becomes "example". Other hosts keep
  // their escapes, and only controls and non-ASCII bytes are encoded.
  url.host = special ? lowered(percent_decode(host)) : encode_set(host, Set::C0);
  return std::nullopt;
}

}  // namespace

// Host with the port appended when one was kept.
std::string Url::authority() const { return port ? host + ":" + std::to_string(*port) : host; }

qv_common::Result<Url, std::string> parse(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, tabs and newlines anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  // Removes tab, CR and LF wherever they occur, even inside a host.
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  std::size_t i = 0;
  // A scheme must start with a letter and end at ':'. Anything else is read as relative, which
  // needs a base that this parser never has.
  if (input.empty() || !is_alpha(input[0])) return std::string("relative URL without a base");
  while (i < input.size() &&
         (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.'))
    ++i;
  if (i == input.size() || input[i] != ':') return std::string("relative URL without a base");

  Url url;
  // The scheme is lower-cased, so "S3:x" gets scheme "s3".
  url.scheme = lowered(std::string_view(input).substr(0, i));
  std::string rest = input.substr(i + 1);
  const bool special = is_special(url.scheme);

  // The fragment is cut first, so a '?' after the '#' stays in the fragment; the query is cut from
  // what remains.
  if (const std::size_t hash = rest.find('#'); hash != std::string::npos) {
    url.fragment = encode_set(std::string_view(rest).substr(hash + 1), Set::Fragment);
    rest.resize(hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string::npos) {
    url.query = encode_set(std::string_view(rest).substr(question + 1), special ? Set::SpecialQuery : Set::Query);
    rest.resize(question);
  }
  // Runs after the query and fragment are cut, so backslashes in those are kept.
  if (special) std::replace(rest.begin(), rest.end(), '\\', '/');

  if (url.scheme == "file") {
    url.has_authority = true;
    std::string path_part = rest;
    if (rest.starts_with("//")) {
      const std::string after = rest.substr(2);
      const std::size_t end = after.find('/');
      const std::string host = after.substr(0, end);
      path_part = end == std::string::npos ? "" : after.substr(end);
      if (!host.empty()) {
        if (auto error = parse_host(host, true)) return *error;
        url.host = lowered(percent_decode(host));
        if (url.host == "localhost") url.host.clear();
      }
    } else if (!path_part.starts_with("/")) {
      path_part = "/" + path_part;
    }
    url.path = normalize_path(path_part.empty() ? "/" : path_part);
    return url;
  }

  if (special) {
    std::size_t start = 0;
    while (start < rest.size() && rest[start] == '/') ++start;
    const std::size_t end = rest.find('/', start);
    const std::string authority = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    url.has_authority = true;
    if (auto error = parse_authority(authority, true, url)) return *error;
    url.path = normalize_path(end == std::string::npos ? "" : rest.substr(end));
    return url;
  }

  // A non-special URL has an authority only after "//". Its path is normalized only when it starts
  // with '/'. Otherwise the path is opaque: dot segments are kept and only controls and non-ASCII
  // bytes are encoded.
  if (rest.starts_with("//")) {
    const std::string after = rest.substr(2);
    const std::size_t end = after.find('/');
    url.has_authority = true;
    if (auto error = parse_authority(after.substr(0, end), false, url)) return *error;
    if (end != std::string::npos) url.path = normalize_path(after.substr(end));
  } else if (rest.starts_with("/")) {
    url.path = normalize_path(rest);
  } else {
    url.path = encode_set(rest, Set::C0);  // an opaque path such as "s3:bucket"
  }
  return url;
}

// Decodes only a '%' followed by two hex digits; "%zz" and a trailing "%4" are copied as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string percent_encode(std::string_view text, bool keep_slash) {
  return encode_if(text, [keep_slash](unsigned char c) {
    const char ch = static_cast<char>(c);
    // Keeps only the unreserved characters of the URI syntax, plus '/' when asked; "a b/c" without
    // keep_slash gives "a%20b%2Fc".
    const bool kept = is_alpha(ch) || is_digit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~';
    return !(kept || (keep_slash && ch == '/'));
  });
}

std::string redact(std::string_view uri) {
  std::string out(uri);
  if (const std::size_t sep = out.find("://"); sep != std::string::npos) {
    const std::size_t start = sep + 3;
    // The authority ends at the first '/', '?' or '#', or at the end of the text.
    const std::size_t end = std::min(out.find_first_of("/?#", start), out.size());
    const std::size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
    // The '@' must lie inside the authority, not before "://".
    if (at != std::string::npos && at >= start) {
      // The user-info holds credentials (an access key is as telling as its
      // secret), except the container that abfs(s) URIs name there.
      const std::size_t colon = out.find(':', start);
      const bool has_password = colon != std::string::npos && colon < at;
      const std::string scheme = lowered(std::string_view(out).substr(0, sep));
      if (has_password || (scheme != "abfs" && scheme != "abfss")) out.replace(start, at - start, kRedacted);
    }
  }
  // Only a non-empty query is replaced: "?a=1#f" becomes "?<redacted>#f", and a bare "?" stays.
  if (const std::size_t question = out.find('?'); question != std::string::npos) {
    const std::size_t hash = out.find('#', question);
    const std::size_t end = hash == std::string::npos ? out.size() : hash;
    if (end > question + 1) out.replace(question + 1, end - question - 1, kRedacted);
  }
  return out;
}

std::string scrub(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  std::vector<std::string> ordered;
  for (const auto& secret : secrets)
    if (secret.size() >= 4) ordered.push_back(secret);
  // Longest first, so a secret that contains a shorter one is replaced whole before the shorter
  // one could split it.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& secret : ordered) {
    // The search resumes after the inserted marker, so it never looks inside text it has just
    // written.
    for (std::size_t pos = out.find(secret); pos != std::string::npos; pos = out.find(secret, pos + kRedacted.size()))
      out.replace(pos, secret.size(), kRedacted);
  }
  // Each URL-looking token is redacted.
  std::string result;
  std::size_t copied = 0;
  // Each "://" marks a URL. The start walks back over scheme characters, but never into text
  // already copied. The end runs to the first space, control, quote, angle bracket or backtick.
  for (std::size_t sep = out.find("://"); sep != std::string::npos; sep = out.find("://", sep + 3)) {
    std::size_t start = sep;
    while (start > copied && (is_alpha(out[start - 1]) || is_digit(out[start - 1]) || out[start - 1] == '+' ||
                              out[start - 1] == '-' || out[start - 1] == '.'))
      --start;
    std::size_t end = sep + 3;
    while (end < out.size() && static_cast<unsigned char>(out[end]) > 0x20 &&
           std::string_view("'\"<>`").find(out[end]) == std::string_view::npos)
      ++end;
    result += out.substr(copied, start - copied);
    result += redact(std::string_view(out).substr(start, end - start));
    copied = end;
    // The next search starts at the token's end, so no "://" inside a token just redacted is
    // handled twice.
    sep = end > 3 ? end - 3 : 0;
  }
  result += out.substr(copied);
  return result;
}

}  // namespace qv_zederud::ruzezivadev2::request::url
