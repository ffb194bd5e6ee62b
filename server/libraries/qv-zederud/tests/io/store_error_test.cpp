/*
 * These tests map storage failures to a StoreErrorKind from an errno, from the text of a provider
 * message, or from an HTTP status with a service code. The object and bucket names passed in are
 * taken out of the message before any matching. Each word the classifier knows, placed inside such
 * a name, therefore leaves a transient failure Generic. provider_message is checked for how it
 * condenses the multi-line Azure and GCS messages into one line. curl_error_code is checked for
 * how it reads the curl code from a GCS transport failure while ignoring names.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ruzezivadev2/io/store_error.h"
#include "ruzezivadev2/request/url.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;

// A nonzero errno decides the kind alone, so ENOENT gives NotFound whatever the message says. With
// errno 0 the message's codes and statuses decide. A 403 splits by code into PermissionDenied or
// Unauthenticated, and a TLS "wrong version number" failure becomes NotSupported.
TEST(StoreErrors, KindFromErrnoAndTheCodesOfMessages) {
  using K = StoreErrorKind;
  struct Case {
    int err;
    const char* message;
    K kind;
  };
  const Case cases[] = {
      {ENOENT, "anything", K::NotFound},
      {EACCES, "", K::PermissionDenied},
      {EEXIST, "", K::AlreadyExists},
      {0, "AWS Error NO_SUCH_KEY during GetObject operation: The specified key does not exist.", K::NotFound},
      {0, "When reading information for key 'k' in bucket 'b': AWS Error UNKNOWN (HTTP status 404)", K::NotFound},
      {0, "Azure Error: [BlobNotFound] 404 The specified blob does not exist.", K::NotFound},
      {0, "google::cloud::Status(NOT_FOUND: Permanent error ... http_status_code=404)", K::NotFound},
      {0, "AWS Error ACCESS_DENIED during HeadObject operation: Access Denied", K::PermissionDenied},
      {0, "AWS Error UNKNOWN (HTTP status 403) during HeadObject operation", K::PermissionDenied},
      {0, "Azure Error: [AuthorizationPermissionMismatch] 403 This request is not authorized", K::PermissionDenied},
      {0, "google::cloud::Status(PERMISSION_DENIED: ...)", K::PermissionDenied},
      {0, "Azure Error: [AuthenticationFailed] 403 Server failed to authenticate the request", K::Unauthenticated},
      {0, "AWS Error INVALID_ACCESS_KEY_ID: InvalidAccessKeyId", K::Unauthenticated},
      {0, "AWS Error UNKNOWN (HTTP status 412) during PutObject operation: PreconditionFailed", K::Precondition},
      {0, "google::cloud::Status(FAILED_PRECONDITION: ...)", K::Precondition},
      {0, "Azure Error: [BlobAlreadyExists] 409", K::AlreadyExists},
      {0, "AWS Error NETWORK_CONNECTION during GetObject operation: curlCode: 7, Couldn't connect to server",
       K::Generic},
      {0, "AWS Error UNKNOWN (HTTP status 500) during ListObjectsV2 operation", K::Generic},
      {0, "google::cloud::Status(UNAVAILABLE: Retry policy exhausted)", K::Generic},
      {ECONNRESET, "connection reset", K::Generic},
      {0,
       "AWS Error NETWORK_CONNECTION during HeadObject operation: curlCode: 35, SSL connect error; Details: TLS "
       "connect error: error:0A00010B:SSL routines::wrong version number",
       K::NotSupported},
  };
  // The empty name list means nothing is removed from these messages before matching.
  for (const auto& c : cases) EXPECT_EQ(io::store_error_kind(c.err, c.message, {}), c.kind) << c.message;
  // a key that reads like it is no handshake's failure
  const std::string key = "SSL routines::wrong version number.csv";
  EXPECT_EQ(
      io::store_error_kind(0, "When getting information for key '" + key + "': AWS Error NETWORK_CONNECTION", {key}),
      K::Generic);
}

// With a status and a code, 404 and 412 decide even when the code is empty. For 403 the code
// chooses between PermissionDenied and Unauthenticated, and 409 with BlobAlreadyExists gives
// AlreadyExists.
TEST(StoreErrors, KindFromStatusAndCode) {
  using K = StoreErrorKind;
  struct Case {
    long status;
    const char* code;
    K kind;
  };
  const Case cases[] = {
      {404, "NoSuchKey", K::NotFound},
      {404, "", K::NotFound},
      {403, "AccessDenied", K::PermissionDenied},
      {403, "AuthenticationFailed", K::Unauthenticated},
      {409, "BlobAlreadyExists", K::AlreadyExists},
      {412, "", K::Precondition},
      {500, "InternalError", K::Generic},
      {503, "SlowDown", K::Generic},
      // Codes count only as a whole.
      {500, "NoSuchKeyX", K::Generic},
      {500, "xAccessDenied", K::Generic},
  };
  for (const auto& c : cases) EXPECT_EQ(io::store_error_kind(0, c.status, c.code), c.kind) << c.status << " " << c.code;
}

// The 44 words each go into two keys, one as part of a file name and one as a leading directory.
// Each key goes into four transient messages, for 352 checks that must all stay Generic.
TEST(StoreErrors, NamesOfObjectsNeverPassForCodes) {
  // Every word the classifier knows, inside keys of transient failures: each
  // stays transient.
  const std::string words[] = {
      "NoSuchKey",
      "NoSuchBucket",
      "NO_SUCH_KEY",
      "NO_SUCH_BUCKET",
      "RESOURCE_NOT_FOUND",
      "BlobNotFound",
      "ContainerNotFound",
      "PathNotFound",
      "FilesystemNotFound",
      "ResourceNotFound",
      "NOT_FOUND",
      "AccessDenied",
      "ACCESS_DENIED",
      "AuthorizationFailure",
      "AuthorizationPermissionMismatch",
      "InsufficientAccountPermissions",
      "PERMISSION_DENIED",
      "InvalidAccessKeyId",
      "INVALID_ACCESS_KEY_ID",
      "SignatureDoesNotMatch",
      "SIGNATURE_DOES_NOT_MATCH",
      "AuthenticationFailed",
      "UNAUTHENTICATED",
      "PreconditionFailed",
      "ConditionNotMet",
      "FAILED_PRECONDITION",
      "NotModified",
      "BlobAlreadyExists",
      "ContainerAlreadyExists",
      "PathAlreadyExists",
      "BucketAlreadyExists",
      "ALREADY_EXISTS",
      "NotImplemented",
      "NOT_IMPLEMENTED",
      "UNIMPLEMENTED",
      "Path does not exist",
      "HTTP status 404",
      "http_status_code=403",
      "404 Not Found",
      "401 Unauthorized",
      "AWS Error ACCESS_DENIED during HeadObject operation",
      "AWS Error UNKNOWN (HTTP status 404)",
      "Azure Error: [BlobNotFound] 404",
      "google::cloud::Status(NOT_FOUND: x)",
  };
  for (const std::string& word : words) {
    for (const std::string& key : {"in/" + word + "-report.csv", word + "/x.csv"}) {
      // The Azure message carries the key percent-encoded as in a URL, so the name must still be
      // recognised there.
      const std::string messages[] = {
          "When reading information for key '" + key +
              "' in bucket 'b': AWS Error NETWORK_CONNECTION during "
              "GetObject operation: curlCode: 56, Failure when receiving data from the peer",
          "GetProperties for 'http://127.0.0.1:10000/account/c/" + request::url::percent_encode(key, true) +
              "' failed. Azure Error: [ServerBusy] 503 The server is busy.",
          "google::cloud::Status(UNAVAILABLE: Retry policy exhausted in GetObjectMetadata: object " + key + ")",
          "When reading information for key '" + key + "' in bucket 'b': connection reset",
      };
      // The bucket "b" is listed as a name too, next to the key.
      for (const std::string& message : messages)
        EXPECT_EQ(io::store_error_kind(0, message, {key, "b"}), StoreErrorKind::Generic) << message;
    }
  }
  // Short names (a key "r", a bucket "abc") are no codes, and leave the real code whole.
  EXPECT_EQ(io::store_error_kind(0,
                                 "When reading information for key 'r' in bucket 'abc': "
                                 "AWS Error NO_SUCH_KEY during HeadObject operation: The key does not exist.",
                                 {"r", "abc"}),
            StoreErrorKind::NotFound);
  // The code survives although the short name "a" also occurs elsewhere in the message, as in
  // "Status" and the path "abc/a".
  EXPECT_EQ(io::store_error_kind(0, "google::cloud::Status(NOT_FOUND: No such object: abc/a)", {"a", "abc"}),
            StoreErrorKind::NotFound);
  // The key blanked out, the code that follows it still counts.
  EXPECT_EQ(io::store_error_kind(0,
                                 "When reading information for key 'NOT_FOUND/x.csv' in bucket 'b': "
                                 "AWS Error ACCESS_DENIED during HeadObject operation: Access Denied",
                                 {"NOT_FOUND/x.csv", "b"}),
            StoreErrorKind::PermissionDenied);
}

// Messages of Arrow's Azure and GCS filesystems as the test servers give them:
// one line with the provider's message, status and code.
TEST(StoreErrors, ProviderMessagesInOneLine) {
  // GCS messages reduce to the status name and the retry's original message, with the retry
  // wrapper and "PerformWork() - " dropped. A http_status_code in the metadata adds an "HTTP
  // status 404 (NOT_FOUND)" prefix. Azure messages keep their first line, prefixed with the status
  // and bracketed code, and an empty code adds no prefix. Line breaks become single spaces and
  // trailing breaks go: "something\nelse\r\n" gives "something else".
  const std::pair<const char*, const char*> cases[] = {
      {"google::cloud::Status(NOT_FOUND: Permanent error, with a last message of Not Found\n error_info={reason=, "
       "domain=, metadata={gcloud-cpp.retry.function=ReadObject, gcloud-cpp.retry.reason=permanent-error, "
       "gcloud-cpp.retry.original-message=Not Found\n}})",
       "NOT_FOUND: Not Found"},
      {"google::cloud::Status(NOT_FOUND: Permanent error, with a last message of Not Found "
       "error_info={reason=notFound, "
       "domain=global, metadata={gcloud-cpp.retry.function=GetObjectMetadata, gcloud-cpp.retry.reason=permanent-error, "
       "gcloud-cpp.retry.original-message=Not Found, http_status_code=404}})",
       "HTTP status 404 (NOT_FOUND): Not Found"},
      {"google::cloud::Status(UNAVAILABLE: Retry policy exhausted, with a last message of PerformWork() - CURL error "
       "[7]=Could not connect to server error_info={reason=, domain=, metadata={gcloud-cpp.retry.on-entry=false, "
       "gcloud-cpp.retry.original-message=PerformWork() - CURL error [7]=Could not connect to server}})",
       "UNAVAILABLE: CURL error [7]=Could not connect to server"},
      {"google::cloud::Status(PERMISSION_DENIED: denied)", "PERMISSION_DENIED: denied"},
      {"Failed to list blobs in a directory: qv-test/x: http://127.0.0.1:45444/devstoreaccount1/qv-test Azure Error: "
       "[AuthorizationFailure] 403 Server failed to authenticate the request.\nServer failed to authenticate the "
       "request.\nRequestId:79091bd6\nTime:2026-12-13T12:37:29.117Z\nRequest ID: 79091bd6",
       "HTTP status 403 (AuthorizationFailure): Server failed to authenticate the request."},
      {"Check for Hierarchical Namespace support on 'http://127.0.0.1:9/a/c' failed. Azure Error: [] Fail to get a new "
       "connection for: http://127.0.0.1:9. Could not connect to server",
       "Fail to get a new connection for: http://127.0.0.1:9. Could not connect to server"},
      {"something\nelse\r\n", "something else"},
  };
  // Failures print the raw message, since several expected outputs look alike.
  for (const auto& [message, expected] : cases) EXPECT_EQ(io::provider_message(message), expected) << message;
}

// The number inside "CURL error [7]" is returned as 7.
TEST(StoreErrors, CurlCodesOfGcsTransportFailures) {
  const char* refused =
      "google::cloud::Status(UNAVAILABLE: Retry policy exhausted, with a last message of PerformWork() - CURL error "
      "[7]=Could not connect to server error_info={})";
  EXPECT_EQ(io::curl_error_code(refused, {}), 7);
  // A message without that phrase gives 0. So does a message where the phrase occurs only inside a
  // listed object name, like "CURL error [6].csv".
  EXPECT_EQ(io::curl_error_code("google::cloud::Status(NOT_FOUND: Not Found)", {}), 0);
  // an object's name is no code
  EXPECT_EQ(io::curl_error_code("google::cloud::Status(NOT_FOUND: No such object: b/CURL error [6].csv)",
                                {"CURL error [6].csv"}),
            0);
}
