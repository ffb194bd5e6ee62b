#include <gtest/gtest.h>

#include <cerrno>

#include "ruzezivadev2/io/store_error.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;

TEST(StoreErrors, KindFromErrnoAndMessageMarkers) {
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
  };
  for (const auto& c : cases) EXPECT_EQ(io::kind_from_message(c.err, c.message), c.kind) << c.message;
}
