#include "ruzezivadev2/io/store_error.h"

#include <cerrno>

namespace qv_zederud::ruzezivadev2::io {

TransporterError store_error(StoreErrorKind kind, std::string message) {
  return TransporterError::ObjectStore{StoreError{kind, std::move(message)}};
}

StoreErrorKind kind_from_message(int err, std::string_view message) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR: return StoreErrorKind::NotFound;
    case EACCES:
    case EPERM: return StoreErrorKind::PermissionDenied;
    case EEXIST: return StoreErrorKind::AlreadyExists;
    default: break;
  }
  struct Marker {
    std::string_view text;
    StoreErrorKind kind;
  };
  // Codes of S3, Azure and Google Cloud in their error texts, then HTTP statuses.
  static constexpr Marker kMarkers[] = {
      {"NoSuchKey", StoreErrorKind::NotFound},
      {"NoSuchBucket", StoreErrorKind::NotFound},
      {"NO_SUCH_BUCKET", StoreErrorKind::NotFound},
      {"NO_SUCH_KEY", StoreErrorKind::NotFound},
      {"RESOURCE_NOT_FOUND", StoreErrorKind::NotFound},
      {"BlobNotFound", StoreErrorKind::NotFound},
      {"ContainerNotFound", StoreErrorKind::NotFound},
      {"PathNotFound", StoreErrorKind::NotFound},
      {"FilesystemNotFound", StoreErrorKind::NotFound},
      {"ResourceNotFound", StoreErrorKind::NotFound},
      {"NOT_FOUND", StoreErrorKind::NotFound},
      {"Path does not exist", StoreErrorKind::NotFound},
      {"HTTP status 404", StoreErrorKind::NotFound},
      {"http_status_code=404", StoreErrorKind::NotFound},
      {"404 Not Found", StoreErrorKind::NotFound},
      {"AccessDenied", StoreErrorKind::PermissionDenied},
      {"ACCESS_DENIED", StoreErrorKind::PermissionDenied},
      {"AuthorizationFailure", StoreErrorKind::PermissionDenied},
      {"AuthorizationPermissionMismatch", StoreErrorKind::PermissionDenied},
      {"InsufficientAccountPermissions", StoreErrorKind::PermissionDenied},
      {"PERMISSION_DENIED", StoreErrorKind::PermissionDenied},
      {"HTTP status 403", StoreErrorKind::PermissionDenied},
      {"http_status_code=403", StoreErrorKind::PermissionDenied},
      {"403 Forbidden", StoreErrorKind::PermissionDenied},
      {"InvalidAccessKeyId", StoreErrorKind::Unauthenticated},
      {"SignatureDoesNotMatch", StoreErrorKind::Unauthenticated},
      {"AuthenticationFailed", StoreErrorKind::Unauthenticated},
      {"UNAUTHENTICATED", StoreErrorKind::Unauthenticated},
      {"HTTP status 401", StoreErrorKind::Unauthenticated},
      {"http_status_code=401", StoreErrorKind::Unauthenticated},
      {"401 Unauthorized", StoreErrorKind::Unauthenticated},
      {"PreconditionFailed", StoreErrorKind::Precondition},
      {"ConditionNotMet", StoreErrorKind::Precondition},
      {"FAILED_PRECONDITION", StoreErrorKind::Precondition},
      {"HTTP status 412", StoreErrorKind::Precondition},
      {"http_status_code=412", StoreErrorKind::Precondition},
      {"412 Precondition Failed", StoreErrorKind::Precondition},
      {"NotModified", StoreErrorKind::NotModified},
      {"HTTP status 304", StoreErrorKind::NotModified},
      {"304 Not Modified", StoreErrorKind::NotModified},
      {"BlobAlreadyExists", StoreErrorKind::AlreadyExists},
      {"ContainerAlreadyExists", StoreErrorKind::AlreadyExists},
      {"PathAlreadyExists", StoreErrorKind::AlreadyExists},
      {"BucketAlreadyExists", StoreErrorKind::AlreadyExists},
      {"ALREADY_EXISTS", StoreErrorKind::AlreadyExists},
      {"NotImplemented", StoreErrorKind::NotImplemented},
      {"NOT_IMPLEMENTED", StoreErrorKind::NotImplemented},
      {"UNIMPLEMENTED", StoreErrorKind::NotImplemented},
  };
  for (const auto& marker : kMarkers)
    if (message.find(marker.text) != std::string_view::npos) return marker.kind;
  return StoreErrorKind::Generic;
}

}  // namespace qv_zederud::ruzezivadev2::io
