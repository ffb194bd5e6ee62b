#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Who a store's endpoint is, however its URL is spelled: two locations are
// compared (a target with its source, one pair's target with another's) and
// their cursors keyed by this, never by the text of the URL.
namespace qv_zederud::ruzezivadev2::io {

struct EndpointIdentity {
  std::string scheme;  // http or https
  std::string host;    // lower case; an IP address in its canonical form, every loopback host 127.0.0.1
  std::uint16_t port = 0;
  std::string path;  // without dot segments, leading or trailing slashes

  // "http://127.0.0.1:9000/devstoreaccount1"
  std::string text() const;
  auto operator<=>(const EndpointIdentity&) const = default;
};

// The identity of an endpoint URL: scheme and host in lower case, the default
// port written out, dot segments and trailing slashes removed, an IP address
// in its canonical form and every name of the loopback (localhost,
// 127.0.0.0/8, ::1, 0.0.0.0) as 127.0.0.1. Nothing for a text that is no
// http(s) URL.
std::optional<EndpointIdentity> endpoint_identity(std::string_view url);

// Gives hosts that may reach one server the same text, so that equal
// identities tell every spelling of a store: a name is resolved, and two hosts
// that share an address are one; an address of this machine's own interfaces
// is the loopback (a server listening on every interface answers on each).
// A name that does not resolve keeps its text. Resolves nothing when all the
// hosts are spelled alike.
void merge_aliases(std::span<EndpointIdentity*> endpoints);

}  // namespace qv_zederud::ruzezivadev2::io
