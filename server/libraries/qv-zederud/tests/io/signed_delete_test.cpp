// The signatures of our own delete requests, checked against values that
// botocore's signer computed for the same requests and instant.
#include <gtest/gtest.h>

#include <algorithm>

#include "ruzezivadev2/io/signed_delete.h"

using namespace qv_zederud::ruzezivadev2::io;

namespace {

// The x-amz-date header and the day in each credential scope below are this instant formatted in
// UTC, so moving it changes every expected signature.
constexpr std::time_t kInstant = 1797102352;  // 2026-12-12T19:05:52Z
// The fields are the access key id, the secret key and the session token; tests that need a token
// copy these and set session_token.
const S3Credentials kCredentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};

// A header counts only as an exact match of its whole "Name: value" line in request.headers, so a
// difference in spacing or case, or a mere substring, fails the check.
bool has(const HttpRequest& request, const std::string& header) {
  return std::find(request.headers.begin(), request.headers.end(), header) != request.headers.end();
}

}  // namespace

// With false, the deleter puts the bucket into the path after the endpoint. The key is
// percent-encoded with '/' kept, so "a b+c.csv" becomes "a%20b%2Bc.csv". With no session token,
// only host, x-amz-content-sha256 and x-amz-date are signed.
TEST(SignedDelete, S3PathStyleWithAnEncodedKey) {
  auto deleter = make_s3_deleter("http", "127.0.0.1:9000", false, "us-east-1", kCredentials);
  const HttpRequest request = deleter->request("bucket", "dir/a b+c.csv", kInstant);
  EXPECT_EQ(request.url, "http://127.0.0.1:9000/bucket/dir/a%20b%2Bc.csv");
  EXPECT_TRUE(has(request, "x-amz-date: 20261212T190552Z"));
  EXPECT_TRUE(has(request,
                  "Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261212/us-east-1/s3/aws4_request, "
                  "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                  "Signature=860ffd73b9101245bb4571abb14cb8e768e0494e9ca7b46ba9882397a3d1bcc9"));
}

// With true, the bucket becomes a prefix of the endpoint's host instead of a path segment. The
// session token adds an x-amz-security-token header, and that header also joins SignedHeaders, so
// the signature differs from the first test's.
TEST(SignedDelete, S3VirtualHostedWithASessionToken) {
  S3Credentials credentials = kCredentials;
  credentials.session_token = "TOKEN123";
  auto deleter = make_s3_deleter("https", "s3.eu-west-1.amazonaws.com", true, "eu-west-1", credentials);
  const HttpRequest request = deleter->request("bucket", "dir/x.csv", kInstant);
  EXPECT_EQ(request.url, "https://bucket.s3.eu-west-1.amazonaws.com/dir/x.csv");
  EXPECT_TRUE(has(request, "x-amz-security-token: TOKEN123"));
  EXPECT_TRUE(has(request,
                  "Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261212/eu-west-1/s3/aws4_request, "
                  "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token, "
                  "Signature=0718485c9122ae292c051f5652c8d79816aa2584ed79e9ae5a10ce3f9f99299f"));
}

// Without credentials the S3 request gets no headers at all. With the SAS string the Azure URL is
// endpoint, container and encoded key with the SAS appended after '?', and again no headers. The
// endpoint's trailing '/' is not doubled.
TEST(SignedDelete, UnsignedAndSasRequestsCarryNoSignature) {
  auto anonymous = make_s3_deleter("https", "s3.us-east-1.amazonaws.com", true, "us-east-1", std::nullopt);
  const HttpRequest plain = anonymous->request("b", "x", kInstant);
  EXPECT_EQ(plain.url, "https://b.s3.us-east-1.amazonaws.com/x");
  EXPECT_TRUE(plain.headers.empty());

  auto sas = make_azure_deleter("acct", "https://acct.blob.core.windows.net/", std::nullopt, "sv=1&sig=abc");
  const HttpRequest signed_url = sas->request("c", "a b/x.csv", kInstant);
  EXPECT_EQ(signed_url.url, "https://acct.blob.core.windows.net/c/a%20b/x.csv?sv=1&sig=abc");
  EXPECT_TRUE(signed_url.headers.empty());
}

// Padding keeps every encoding a multiple of four long. The round trip covers the empty string,
// the lengths one to four, and a three-byte string with a NUL and a high byte, built with an
// explicit length so the NUL is kept.
TEST(SignedDelete, Base64RoundTripAndRefusals) {
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("foob"), std::string("\xff\x00\x10", 3)}) {
    const std::string encoded = base64_encode(bytes);
    EXPECT_EQ(encoded.size() % 4, 0u) << encoded;
    EXPECT_EQ(base64_decode(encoded), bytes) << encoded;
  }
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // base64_decode returns an empty optional rather than a partial result for missing padding, a
  // character outside the alphabet, padding with too few data characters, and text with spaces or
  // punctuation.
  for (const char* bad : {"Zm8", "Zm8*", "Z===", "not base64!"}) EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}
