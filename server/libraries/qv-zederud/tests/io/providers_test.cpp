#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ruzezivadev2/io/cloud.h"
#include "ruzezivadev2/request/providers.h"

using namespace qv_zederud::ruzezivadev2::io;
using namespace qv_zederud::ruzezivadev2::request;

namespace {

constexpr CloudKind kAll[] = {CloudKind::S3, CloudKind::Azure, CloudKind::Gcs, CloudKind::File};

}  // namespace

TEST(ProviderTable, KeysCarryTheirProviderPrefixAndSchemesSelectOneProvider) {
  std::set<std::string_view> schemes;
  for (CloudKind kind : kAll) {
    const Provider& p = provider(kind);
    EXPECT_EQ(p.kind, kind);
    for (const ProviderKey& key : p.keys) EXPECT_TRUE(key.client_key.starts_with(p.key_prefix)) << key.client_key;
    for (std::string_view scheme : p.schemes) {
      EXPECT_TRUE(schemes.insert(scheme).second) << scheme;
      ASSERT_NE(provider_of_scheme(scheme), nullptr);
      EXPECT_EQ(provider_of_scheme(scheme)->kind, kind);
    }
  }
  EXPECT_EQ(provider_of_scheme("http"), nullptr);
}

// Messages scrub every value the table marks secret, whichever provider it
// belongs to; these keys must stay marked.
TEST(ProviderTable, SecretValuesAreScrubbedFromMessages) {
  const std::set<std::string_view> expected{"aws_secret_access_key", "aws_session_token", "azure_storage_account_key",
                                            "azure_storage_sas_token", "google_service_account_key"};
  std::set<std::string_view> marked;
  ClientOptions options;
  for (CloudKind kind : kAll) {
    for (const ProviderKey& key : provider(kind).keys) {
      options[std::string(key.client_key)] = "value-of-" + std::string(key.client_key);
      if (key.secret) marked.insert(key.client_key);
    }
  }
  EXPECT_EQ(marked, expected);
  std::set<std::string> scrubbed;
  for (const std::string& secret : secrets_of(options)) scrubbed.insert(secret);
  for (std::string_view key : expected) EXPECT_EQ(scrubbed.count("value-of-" + std::string(key)), 1u) << key;
  EXPECT_EQ(scrubbed.size(), expected.size());
}
