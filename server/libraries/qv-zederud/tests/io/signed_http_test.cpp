// Our own requests: S3 signatures checked against values that botocore's
// signer computed for the same requests and instant (Azurite checks Azure's
// Shared Key signatures in the end-to-end tests).
#include <gtest/gtest.h>

#include <algorithm>

#include "ruzezivadev2/io/signed_http.h"

using namespace qv_zederud::ruzezivadev2::io;

namespace {

constexpr std::time_t kInstant = 1797102352;  // 2026-12-12T19:05:52Z
const S3Credentials kCredentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};

bool has(const HttpRequest& request, const std::string& header) {
  return std::find(request.headers.begin(), request.headers.end(), header) != request.headers.end();
}

}  // namespace

TEST(SignedRequests, S3PathStyleWithAnEncodedKey) {
  auto signer = make_s3_signer("http", "127.0.0.1:9000", false, "us-east-1", kCredentials);
  const HttpRequest request = signer->request("DELETE", "bucket", "dir/a b+c.csv", kInstant);
  EXPECT_EQ(request.url, "http://127.0.0.1:9000/bucket/dir/a%20b%2Bc.csv");
  EXPECT_TRUE(has(request, "x-amz-date: 20261212T190552Z"));
  EXPECT_TRUE(has(request,
                  "Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261212/us-east-1/s3/aws4_request, "
                  "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                  "Signature=860ffd73b9101245bb4571abb14cb8e768e0494e9ca7b46ba9882397a3d1bcc9"));
}

TEST(SignedRequests, S3VirtualHostedWithASessionToken) {
  S3Credentials credentials = kCredentials;
  credentials.session_token = "TOKEN123";
  auto signer = make_s3_signer("https", "s3.eu-west-1.amazonaws.com", true, "eu-west-1", credentials);
  const HttpRequest request = signer->request("DELETE", "bucket", "dir/x.csv", kInstant);
  EXPECT_EQ(request.url, "https://bucket.s3.eu-west-1.amazonaws.com/dir/x.csv");
  EXPECT_TRUE(has(request, "x-amz-security-token: TOKEN123"));
  EXPECT_TRUE(has(request,
                  "Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261212/eu-west-1/s3/aws4_request, "
                  "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token, "
                  "Signature=0718485c9122ae292c051f5652c8d79816aa2584ed79e9ae5a10ce3f9f99299f"));
}

TEST(SignedRequests, S3QueryAndUnsignedBody) {
  auto signer = make_s3_signer("http", "127.0.0.1:9000", false, "us-east-1", kCredentials);
  const HttpRequest request = signer->request(
      "bucket", RequestSpec{"PUT", "dir/x.bin", {{"uploadId", "a/b="}, {"partNumber", "2"}}, {}, 10}, kInstant);
  EXPECT_EQ(request.url, "http://127.0.0.1:9000/bucket/dir/x.bin?partNumber=2&uploadId=a%2Fb%3D");
  EXPECT_TRUE(has(request, "x-amz-content-sha256: UNSIGNED-PAYLOAD"));
  EXPECT_TRUE(has(request,
                  "Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261212/us-east-1/s3/aws4_request, "
                  "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                  "Signature=fc628a6a7c0d9ba54d1486471a383beb7e2c2fce05d6f70cee2b9ef3d6aacfb9"));
}

TEST(SignedRequests, UnsignedAndSasRequestsCarryNoSignature) {
  auto anonymous = make_s3_signer("https", "s3.us-east-1.amazonaws.com", true, "us-east-1", std::nullopt);
  const HttpRequest plain = anonymous->request("DELETE", "b", "x", kInstant);
  EXPECT_EQ(plain.url, "https://b.s3.us-east-1.amazonaws.com/x");
  EXPECT_TRUE(plain.headers.empty());

  auto sas = make_azure_signer("acct", "https://acct.blob.core.windows.net/", std::nullopt, "sv=1&sig=abc");
  const HttpRequest signed_url = sas->request("DELETE", "c", "a b/x.csv", kInstant);
  EXPECT_EQ(signed_url.url, "https://acct.blob.core.windows.net/c/a%20b/x.csv?sv=1&sig=abc");
  EXPECT_EQ(signed_url.headers, std::vector<std::string>{"x-ms-version: 2020-10-02"});
}

TEST(SignedRequests, XmlElements) {
  const std::string xml = "<R><UploadId>abc/=</UploadId><Code></Code></R>";
  EXPECT_EQ(xml_element(xml, "UploadId"), "abc/=");
  EXPECT_EQ(xml_element(xml, "Code"), "");
  EXPECT_EQ(xml_element(xml, "Missing"), "");
  EXPECT_EQ(xml_element("<Open>never closed", "Open"), "");
}
