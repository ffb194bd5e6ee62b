// Store identities: every spelling of one endpoint is one store.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ruzezivadev2/io/identity.h"

using namespace qv_zederud::ruzezivadev2::io;

namespace {

std::string identity_text(std::string_view url) {
  auto identity = endpoint_identity(url);
  return identity ? identity->text() : "-";
}

// The hosts of `urls` after merge_aliases, in order.
std::vector<std::string> merged_hosts(const std::vector<std::string>& urls) {
  std::vector<EndpointIdentity> endpoints;
  for (const auto& url : urls) endpoints.push_back(*endpoint_identity(url));
  std::vector<EndpointIdentity*> pointers;
  for (auto& e : endpoints) pointers.push_back(&e);
  merge_aliases(pointers);
  std::vector<std::string> out;
  for (const auto& e : endpoints) out.push_back(e.host);
  return out;
}

}  // namespace

TEST(EndpointIdentity, EverySpellingOfOneEndpointIsOneText) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
      {"http://127.0.0.1:9000//", "http://127.0.0.1:9000"},
      {"HTTP://LOCALHOST:9000", "http://127.0.0.1:9000"},
      {"http://localhost.:9000", "http://127.0.0.1:9000"},
      {"http://[::1]:9000", "http://127.0.0.1:9000"},
      {"http://[::ffff:127.0.0.1]:9000", "http://127.0.0.1:9000"},
      {"http://127.1:9000", "http://127.0.0.1:9000"},
      {"http://127.0.0.2:9000", "http://127.0.0.1:9000"},
      {"http://0.0.0.0:9000", "http://127.0.0.1:9000"},
      {"http://2130706433:9000", "http://127.0.0.1:9000"},
      {"http://10.0.0.1", "http://10.0.0.1:80"},
      {"https://Storage.GoogleApis.com", "https://storage.googleapis.com:443"},
      {"https://storage.googleapis.com:443/", "https://storage.googleapis.com:443"},
      {"http://127.0.0.1:10000/devstoreaccount1/", "http://127.0.0.1:10000/devstoreaccount1"},
      {"http://127.0.0.1:10000/x/../devstoreaccount1/.", "http://127.0.0.1:10000/devstoreaccount1"},
      {"http://[2001:DB8::0:1]:9000", "http://[2001:db8::1]:9000"},
      {"http://deadbeef:9000", "http://deadbeef:9000"},  // a name, not a number
      {"ftp://127.0.0.1", "-"},
      {"not a url", "-"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(identity_text(url), expected) << url;
  EXPECT_NE(identity_text("http://127.0.0.1:9000"), identity_text("https://127.0.0.1:9000"));
  EXPECT_NE(identity_text("http://127.0.0.1:9000"), identity_text("http://127.0.0.1:9001"));
}

TEST(EndpointIdentity, HostsOfOneServerMergeAndOthersStayApart) {
  // this machine's own addresses reach a server listening on every interface
  std::string own;
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (const ifaddrs* i = list; i != nullptr && own.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) own = text;
  }
  ::freeifaddrs(list);
  if (!own.empty()) {
    EXPECT_EQ(merged_hosts({"http://" + own + ":1", "http://127.0.0.1:1"}),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  }
  // a name that resolves to an address of another host in the list: this
  // machine's name, when the hosts file gives it (no lookup leaves the machine)
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  std::ifstream hosts_file("/etc/hosts");
  const std::string hosts_text{std::istreambuf_iterator<char>(hosts_file), {}};
  if (*name != '\0' && hosts_text.find(std::string(" ") + name) != std::string::npos) {
    const auto hosts = merged_hosts({std::string("http://") + name + ":1", "http://127.0.0.1:1"});
    EXPECT_EQ(hosts[0], hosts[1]) << name;
  }
  // documentation addresses (RFC 5737) and a name that does not resolve stay apart
  EXPECT_EQ(merged_hosts(
                {"http://192.0.2.1:1", "http://198.51.100.1:1", "http://no-such-host.invalid:1", "http://127.0.0.1:1"}),
            (std::vector<std::string>{"192.0.2.1", "198.51.100.1", "no-such-host.invalid", "127.0.0.1"}));
}
