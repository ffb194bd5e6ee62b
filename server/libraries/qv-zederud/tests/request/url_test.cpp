/*
 * Exercises request::url and request::locality through tables of inputs paired with the expected
 * parts or exact error texts. Parsing lowers the scheme, resolves dot segments, percent-encodes
 * the path and drops default ports. percent_encode, percent_decode, redact and scrub are checked
 * directly on strings. locality sorts location text into Local and Remote by its form.
 */
#include <gtest/gtest.h>

#include "ruzezivadev2/request/location.h"
#include "ruzezivadev2/request/url.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;

TEST(Url, ParsesTheFormsStoresUse) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
  };
  // Besides the scheme, each row shows one rule: a missing path stays empty, a fragment never
  // reaches the path, "%2e%2E" counts as a dot segment, surrounding whitespace is trimmed,
  // "localhost" becomes an empty file host, and of these rows only the http host is lower-cased.
  const Case cases[] = {
      {"s3://bucket/dir/file.csv", "s3", "bucket", "/dir/file.csv"},
      {"S3://Bucket/Dir/x", "s3", "Bucket", "/Dir/x"},  // scheme lower-cased, the rest kept
      {"s3://bucket", "s3", "bucket", ""},
      {"s3://bucket/", "s3", "bucket", "/"},
      {"gs://b/a b/c#frag", "gs", "b", "/a%20b/c"},
      {"az://c/a/./b/../d", "az", "c", "/a/d"},
      {"az://c/a/%2e%2E/d", "az", "c", "/d"},
      {"az://c/x/..", "az", "c", "/"},
      {"file:///tmp/a.csv", "file", "", "/tmp/a.csv"},
      {"file://localhost/tmp/a.csv", "file", "", "/tmp/a.csv"},
      {"FILE:/tmp/a.csv", "file", "", "/tmp/a.csv"},
      {"file:///", "file", "", "/"},
      {"  s3://b/k\t\n ", "s3", "b", "/k"},
      {"s3://b/caf\xC3\xA9", "s3", "b", "/caf%C3%A9"},
      {"http://EXAMPLE.com:80/x", "http", "example.com", "/x"},
  };
  for (const auto& c : cases) {
    auto parsed = request::url::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->scheme, c.scheme) << c.text;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->path, c.path) << c.text;
  }
  // Userinfo without a colon gives a username and no password, and authority() keeps the
  // non-default port 8443 but leaves the userinfo out.
  auto full = request::url::parse("abfss://cont@acct.dfs.core.windows.net:8443/p?sig=x#f");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->username, "cont");
  EXPECT_FALSE(full->password);
  EXPECT_EQ(full->authority(), "acct.dfs.core.windows.net:8443");
  EXPECT_EQ(full->query, "sig=x");
  EXPECT_EQ(full->fragment, "f");
  EXPECT_FALSE(request::url::parse("http://h:80/").value().port);  // the default port is dropped
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each failure is compared by its exact message. A would-be scheme starting with a digit, as in
  // "1s3", makes the text count as relative, and 99999 is beyond the 16-bit port range.
  const Case cases[] = {
      {"/tmp/file.csv", "relative URL without a base"},
      {"relative/file.csv", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"1s3://b/k", "relative URL without a base"},
      {"http://user@/x", "empty host"},
      {"s3://user@/x", "empty host"},
      {"s3://:80/x", "empty host"},
      {"s3://b:99999/x", "invalid port number"},
      {"s3://b:8x/x", "invalid port number"},
      {"s3://[::1/x", "invalid IPv6 address"},
      {"s3://b^d/x", "invalid domain character"},
      {"http://b%20d/x", "invalid domain character"},
      {"http://b\xC3\xA9/x", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto parsed = request::url::parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(Url, PercentCoding) {
  // Without the second argument, '/' is encoded along with space, '%', '#' and '?', while '.',
  // '~', '_' and '-' stay as they are; with true, '/' is kept.
  EXPECT_EQ(request::url::percent_encode("a b/c%d#e?f.csv~_-"), "a%20b%2Fc%25d%23e%3Ff.csv~_-");
  EXPECT_EQ(request::url::percent_encode("/tmp/a b/c", true), "/tmp/a%20b/c");
  // Lower-case hex decodes, while "%zz" and the cut-off "%4" are copied through unchanged instead
  // of failing.
  EXPECT_EQ(request::url::percent_decode("a%20b%2fc%zz%4"), "a b/c%zz%4");
  const std::string odd = "x %#?&=+\xC3\xA9/y";
  EXPECT_EQ(request::url::percent_decode(request::url::percent_encode(odd, true)), odd);
}

TEST(Url, RedactionHidesSignaturesAndPasswords) {
  // The whole query is replaced, not just its sig parameter, and a fragment after it is kept.
  EXPECT_EQ(request::url::redact("az://c/x.csv?sv=2020&sig=SECRET"), "az://c/x.csv?<redacted>");
  EXPECT_EQ(request::url::redact("https://a.blob.core.windows.net/c/x?sig=S#frag"),
            "https://a.blob.core.windows.net/c/x?<redacted>#frag");
  // Userinfo is hidden whole, with or without a password.
  EXPECT_EQ(request::url::redact("s3://AKIA:SECRET@bucket/x"), "s3://<redacted>@bucket/x");
  EXPECT_EQ(request::url::redact("s3://AKIAUSERNAME@bucket/x"), "s3://<redacted>@bucket/x");
  // abfs(s) name the container there
  EXPECT_EQ(request::url::redact("abfss://container@acct.dfs.core.windows.net/x"),
            "abfss://container@acct.dfs.core.windows.net/x");
  EXPECT_EQ(request::url::redact("abfss://c:pw@acct.dfs.core.windows.net/x"),
            "abfss://<redacted>@acct.dfs.core.windows.net/x");
  EXPECT_EQ(request::url::redact("s3://bucket/x@y:z"), "s3://bucket/x@y:z");  // '@' past the authority
  EXPECT_EQ(request::url::redact("s3://bucket/plain.csv"), "s3://bucket/plain.csv");

  const std::string message =
      "request to 'https://acct.blob.core.windows.net/c/b?sv=1&sig=abc%2B' failed; key hunter2key "
      "(see http://u:pw@host/x)";
  // scrub applies the URL redaction to URLs found inside free text and also replaces each listed
  // literal string wherever it occurs.
  const std::string scrubbed = request::url::scrub(message, {"hunter2key", "ab"});
  EXPECT_EQ(scrubbed,
            "request to 'https://acct.blob.core.windows.net/c/b?<redacted>' failed; key <redacted> "
            "(see http://<redacted>@host/x)");
}

TEST(Location, Locality) {
  EXPECT_EQ(request::locality("/tmp/x.csv"), request::Locality::Local);
  EXPECT_EQ(request::locality("relative.csv"), request::Locality::Local);
  EXPECT_EQ(request::locality("file:///tmp/x.csv"), request::Locality::Local);
  EXPECT_EQ(request::locality("FILE:///tmp/x.csv"), request::Locality::Remote);  // compared exactly
  EXPECT_EQ(request::locality("s3://b/x"), request::Locality::Remote);
  EXPECT_EQ(request::locality("x://y://z"), request::Locality::Remote);
}
