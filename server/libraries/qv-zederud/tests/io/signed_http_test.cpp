// Our own requests: S3 signatures checked against values that botocore's
// signer computed for the same requests and instant (Azurite checks Azure's
// Shared Key signatures in the end-to-end tests).
#include <gtest/gtest.h>

#include <algorithm>

#include "ruzezivadev2/io/signed_http.h"

using namespace qv_zederud::ruzezivadev2::io;

namespace {

// The x-amz-date header and the day 20261212 in s3_authorization are this instant in UTC, so any
// change here invalidates every expected signature.
constexpr std::time_t kInstant = 1797102352;  // 2026-12-12T19:05:52Z
// The fields are the access key id, the secret key and the session token; the token case copies
// these and sets session_token.
const S3Credentials kCredentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};

// A header counts only as an exact match of its whole "Name: value" line in request.headers, so
// substrings or differences in spacing fail the check.
bool has(const HttpRequest& request, const std::string& header) {
  return std::find(request.headers.begin(), request.headers.end(), header) != request.headers.end();
}

// The Authorization header of an S3 request signed with kCredentials on the
// day of kInstant.
std::string s3_authorization(const std::string& region, const std::string& signed_headers,
                             const std::string& signature) {
  // Only the region, the signed header list and the signature vary between cases. The credential
  // scope's key id and day stay fixed, and the three parts are joined by ", " exactly as the
  // header must read.
  return "Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261212/" + region +
         "/s3/aws4_request, SignedHeaders=" + signed_headers + ", Signature=" + signature;
}

}  // namespace

// The two signers are shared across the cases. The first two cases expect the same URLs and
// signatures as the delete-specific tests, now produced through the method-taking request
// overload.
TEST(SignedRequests, S3SignaturesMatchBotocores) {
  S3Credentials with_token = kCredentials;
  with_token.session_token = "TOKEN123";
  auto path_style = make_s3_signer("http", "127.0.0.1:9000", false, "us-east-1", kCredentials);
  auto virtual_hosted = make_s3_signer("https", "s3.eu-west-1.amazonaws.com", true, "eu-west-1", with_token);
  struct Case {
    const char* what;
    HttpRequest request;
    std::string url;
    std::string header;  // one more header the request carries
    std::string authorization;
  };
  // Each value() call throws if a signer declines a request, which fails the whole test before any
  // case is checked.
  const Case cases[] = {
      {"path style with an encoded key", path_style->request("DELETE", "bucket", "dir/a b+c.csv", kInstant).value(),
       "http://127.0.0.1:9000/bucket/dir/a%20b%2Bc.csv", "x-amz-date: 20261212T190552Z",
       s3_authorization("us-east-1", "host;x-amz-content-sha256;x-amz-date",
                        "860ffd73b9101245bb4571abb14cb8e768e0494e9ca7b46ba9882397a3d1bcc9")},
      {"virtual hosted with a session token",
       virtual_hosted->request("DELETE", "bucket", "dir/x.csv", kInstant).value(),
       "https://bucket.s3.eu-west-1.amazonaws.com/dir/x.csv", "x-amz-security-token: TOKEN123",
       s3_authorization("eu-west-1", "host;x-amz-content-sha256;x-amz-date;x-amz-security-token",
                        "0718485c9122ae292c051f5652c8d79816aa2584ed79e9ae5a10ce3f9f99299f")},
      {"a query and an unsigned body",
       path_style
           ->request("bucket", RequestSpec{"PUT", "dir/x.bin", {{"uploadId", "a/b="}, {"partNumber", "2"}}, {}, 10},
                     kInstant)
           .value(),
       "http://127.0.0.1:9000/bucket/dir/x.bin?partNumber=2&uploadId=a%2Fb%3D",
       "x-amz-content-sha256: UNSIGNED-PAYLOAD",
       s3_authorization("us-east-1", "host;x-amz-content-sha256;x-amz-date",
                        "fc628a6a7c0d9ba54d1486471a383beb7e2c2fce05d6f70cee2b9ef3d6aacfb9")},
  };
  // Each failure message names the case through its what field, since all the checks share one
  // loop.
  for (const Case& c : cases) {
    EXPECT_EQ(c.request.url, c.url) << c.what;
    EXPECT_TRUE(has(c.request, c.header)) << c.what;
    EXPECT_TRUE(has(c.request, c.authorization)) << c.what;
  }
}

// Without credentials the S3 request still carries no headers.
TEST(SignedRequests, UnsignedAndSasRequestsCarryNoSignature) {
  auto anonymous = make_s3_signer("https", "s3.us-east-1.amazonaws.com", true, "us-east-1", std::nullopt);
  const HttpRequest plain = anonymous->request("DELETE", "b", "x", kInstant).value();
  EXPECT_EQ(plain.url, "https://b.s3.us-east-1.amazonaws.com/x");
  EXPECT_TRUE(plain.headers.empty());

  auto sas = make_azure_signer("acct", "https://acct.blob.core.windows.net/", std::nullopt, "sv=1&sig=abc");
  const HttpRequest signed_url = sas->request("DELETE", "c", "a b/x.csv", kInstant).value();
  EXPECT_EQ(signed_url.url, "https://acct.blob.core.windows.net/c/a%20b/x.csv?sv=1&sig=abc");
  // Unlike the anonymous S3 request, the SAS request carries exactly one header, x-ms-version. The
  // vector comparison also fails if any other header appears.
  EXPECT_EQ(signed_url.headers, std::vector<std::string>{"x-ms-version: 2020-10-02"});
}

// xml_element returns the text between the element's opening and closing tags. An empty element, a
// missing element and an element that is never closed all give "", so callers cannot tell these
// cases apart from an empty value.
TEST(SignedRequests, XmlElements) {
  const std::string xml = "<R><UploadId>abc/=</UploadId><Code></Code></R>";
  EXPECT_EQ(xml_element(xml, "UploadId"), "abc/=");
  EXPECT_EQ(xml_element(xml, "Code"), "");
  EXPECT_EQ(xml_element(xml, "Missing"), "");
  EXPECT_EQ(xml_element("<Open>never closed", "Open"), "");
}
