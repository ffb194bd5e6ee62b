/*
 * Reduces an endpoint URL to an EndpointIdentity, so that different spellings of one endpoint
 * compare equal: the scheme, a canonical host, an explicit port and a path without edge slashes.
 * Loopback, unspecified and this machine's own interface addresses all become 127.0.0.1.
 * merge_aliases then resolves the distinct hosts of a set of identities and renames hosts that
 * share an address to one group name.
 */
#include "ruzezivadev2/io/identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

constexpr std::string_view kLoopback = "127.0.0.1";

std::string text_of(const in_addr& address) {
  if ((ntohl(address.s_addr) >> 24) == 127 || address.s_addr == INADDR_ANY) return std::string(kLoopback);
  char out[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, out, sizeof out);
  return out;
}

std::string text_of(const in6_addr& address) {
  // An IPv4-mapped address (::ffff:a.b.c.d) takes its last four bytes' IPv4 text, so it matches
  // the same address written as IPv4.
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    in_addr v4{};
    std::copy_n(address.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4.s_addr));
    return text_of(v4);
  }
  // ::1 and :: count as loopback. Other IPv6 addresses are bracketed, as they appear in a URL's
  // host.
  if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return std::string(kLoopback);
  char out[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &address, out, sizeof out);
  return "[" + std::string(out) + "]";
}

// The canonical text of an address literal, or nothing for a name.
std::optional<std::string> address_literal(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    // Bracketed text that is not a valid IPv6 address is treated as a name.
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1) return text_of(v6);
    return std::nullopt;
  }
  // The forms a resolver takes as an IPv4 address: 127.1, 0x7f000001, 2130706433.
  const bool numeric = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == 'x' || c == '.';
  });
  in_addr v4{};
  // The character check lets only hex-like text reach inet_aton, so a name such as "db.internal"
  // is never read as an address.
  if (numeric && ::inet_aton(host.c_str(), &v4) != 0) return text_of(v4);
  return std::nullopt;
}

std::string canonical_host(std::string host) {
  while (host.size() > 1 && host.back() == '.') host.pop_back();
  if (auto literal = address_literal(host)) return *literal;
  if (host == "localhost" || host.ends_with(".localhost")) return std::string(kLoopback);
  return host;
}

// The addresses of this machine's interfaces.
std::set<std::string> own_addresses() {
  std::set<std::string> out;
  ifaddrs* list = nullptr;
  // If the interfaces cannot be listed, the set stays empty and no address is taken for this
  // machine's own.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    if (i->ifa_addr->sa_family == AF_INET)
      out.insert(text_of(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr));
    if (i->ifa_addr->sa_family == AF_INET6)
      out.insert(text_of(reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr));
  }
  ::freeifaddrs(list);
  return out;
}

// The addresses a host stands for; a name that does not resolve stands for
// itself alone.
std::set<std::string> addresses_of(const std::string& host, const std::set<std::string>& own) {
  std::set<std::string> out;
  // Loopback and address literals are already canonical and are not looked up.
  if (host == kLoopback || address_literal(host)) {
    out.insert(host);
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
      for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) out.insert(text_of(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr));
        if (a->ai_family == AF_INET6) out.insert(text_of(reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr));
      }
      ::freeaddrinfo(found);
    }
    // A name that does not resolve keeps itself, so it can group only with hosts spelled the same
    // way.
    if (out.empty()) out.insert(host);
  }
  std::set<std::string> mapped;
  // An address of this machine becomes loopback, so a name for this host groups with localhost.
  for (const auto& address : out) mapped.insert(own.count(address) > 0 ? std::string(kLoopback) : address);
  return mapped;
}

}  // namespace

std::string EndpointIdentity::text() const {
  return scheme + "://" + host + ":" + std::to_string(port) + (path.empty() ? "" : "/" + path);
}

std::optional<EndpointIdentity> endpoint_identity(std::string_view text) {
  auto url = request::url::parse(text);
  if (!url.ok() || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  EndpointIdentity out;
  out.scheme = url->scheme;
  out.host = canonical_host(url->host);
  out.port = url->port.value_or(url->scheme == "https" ? 443 : 80);
  out.path = url->path;
  while (out.path.starts_with('/')) out.path.erase(0, 1);
  while (out.path.ends_with('/')) out.path.pop_back();
  return out;
}

void merge_aliases(std::span<EndpointIdentity*> endpoints) {
  std::set<std::string> hosts;
  for (const EndpointIdentity* e : endpoints) hosts.insert(e->host);
  // With fewer than two distinct hosts nothing can merge, and no lookups are made.
  if (hosts.size() < 2) return;
  const std::set<std::string> own = own_addresses();
  // Each host joins the group of the first host it shares an address with;
  // a group is named by its first host (in text order).
  std::vector<std::pair<std::set<std::string>, std::string>> groups;  // addresses, name
  std::map<std::string, std::size_t> group_of;
  // Hosts come in set order (text order), so each group's name is its alphabetically first host.
  for (const std::string& host : hosts) {
    std::set<std::string> addresses = addresses_of(host, own);
    std::vector<std::size_t> joined;
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (std::any_of(addresses.begin(), addresses.end(), [&](const auto& a) { return groups[g].first.count(a); }))
        joined.push_back(g);
    if (joined.empty()) {
      group_of[host] = groups.size();
      groups.emplace_back(std::move(addresses), host);
      continue;
    }
    // The host may bridge several groups: they become the first of them.
    const std::size_t into = joined.front();
    groups[into].first.insert(addresses.begin(), addresses.end());
    for (std::size_t k = 1; k < joined.size(); ++k) {
      auto& merged = groups[joined[k]].first;
      groups[into].first.insert(merged.begin(), merged.end());
      merged.clear();
    }
    for (auto& [name, g] : group_of)
      if (std::find(joined.begin(), joined.end(), g) != joined.end()) g = into;
    group_of[host] = into;
  }
  // Each endpoint's host is replaced with its group's name, and scheme, port and path are left
  // unchanged.
  for (EndpointIdentity* e : endpoints) e->host = groups[group_of[e->host]].second;
}

}  // namespace qv_zederud::ruzezivadev2::io
