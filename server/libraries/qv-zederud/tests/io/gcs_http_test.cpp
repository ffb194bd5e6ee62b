// Service account keys as read for our own GCS requests (the end-to-end tests
// check the tokens they obtain against a token endpoint that verifies them).
#include <gtest/gtest.h>

#include "gcs_key_support.h"
#include "ruzezivadev2/io/gcs_http.h"

using namespace qv_zederud::ruzezivadev2::io;

TEST(ServiceAccountKeys, FaultsAreNamedWithoutQuotingTheKey) {
  constexpr const char* kSecret = "SECRETKEYMATERIAL";
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {std::string("{\"private_key\": \"") + kSecret + "\", broken", "the service account key is not a JSON object"},
      {std::string("[\"") + kSecret + "\"]", "the service account key is not a JSON object"},
      {std::string(R"({"type": "authorized_user", "refresh_token": ")") + kSecret + "\"}",
       "the key is not a service account's key (its type is not service_account)"},
      {std::string(R"({"type": "service_account", "private_key": ")") + kSecret + "\"}",
       "the service account key has no client_email (a string)"},
      {R"({"client_email": "a@b", "private_key": ""})", "the service account key has no private_key (a string)"},
      {std::string(R"({"client_email": "a@b", "private_key": ")") + kSecret + R"(", "token_uri": 7})",
       "the service account key has no token_uri (a string)"},
  };
  for (const Case& c : cases) {
    auto key = parse_service_account_key(c.json);
    ASSERT_FALSE(key.ok()) << c.json;
    EXPECT_EQ(key.error(), c.message) << c.json;
  }

  auto key = parse_service_account_key(std::string(R"({"client_email": "a@b", "private_key": ")") + kSecret + "\"}");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->token_uri, "https://oauth2.googleapis.com/token");
  auto signer = make_gcs_signer("https://storage.googleapis.com", *key);
  ASSERT_FALSE(signer.ok());
  EXPECT_EQ(signer.error(), "the service account key's private_key is not an unencrypted RSA key in PEM");

  auto made = parse_service_account_key(gcs_key_support::service_account_key());
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(make_gcs_signer("https://storage.googleapis.com", *made).ok());
}
