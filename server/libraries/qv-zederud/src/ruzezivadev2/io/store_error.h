#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "qv_zederud/error.h"

// The errors of store clients, classified into the kinds that retries act on.
namespace qv_zederud::ruzezivadev2::io {

TransporterError store_error(StoreErrorKind kind, std::string message);
// The same for a store that gave no answer at all (StoreError::no_answer),
// behind `server` (see server_of).
TransporterError store_silence(StoreErrorKind kind, std::string message, std::string server);

// True for a store error of a store that gave no answer at all.
bool is_no_answer(const TransporterError& error);

// The kind of a failed store call from what its client reports besides free
// text: the errno (0 when none), the HTTP status (0 when none) and the
// provider's error code ("NoSuchKey", "BlobNotFound", "NOT_FOUND"; empty when
// none). Generic, the transient kind, when nothing specific fits.
StoreErrorKind store_error_kind(int err, long http_status, std::string_view code);

// The same from a message of Arrow's S3, Azure or GCS filesystem, which carries
// the code and status at fixed places: "AWS Error NO_SUCH_KEY during ...",
// "AWS Error UNKNOWN (HTTP status 404) ...", "Azure Error: [BlobNotFound] 404 ...",
// "google::cloud::Status(NOT_FOUND: ...". Only those places are read, and only
// after the texts of `user_data` (object paths, bucket names), in every spelling
// they take in a URL, are blanked out: a key named "AccessDenied-report.csv"
// or "NOT_FOUND/x.csv" never passes for a code. A TLS handshake that met a
// plain HTTP server (OpenSSL's "wrong version number") is NotSupported.
StoreErrorKind store_error_kind(int err, std::string_view message, const std::vector<std::string>& user_data);

// A message of Arrow's Azure or GCS filesystem in one line, as its provider
// gave it: "HTTP status 404 (NOT_FOUND): Not Found", "HTTP status 403
// (AuthorizationFailure): Server failed to authenticate the request. ...",
// "UNAVAILABLE: CURL error [7]=Could not connect to server". What Arrow and the
// client wrap around it (the operation, the URL, retry metadata, request ids)
// is left out; another message only has its line breaks turned into spaces.
std::string provider_message(std::string_view message);

// libcurl's code in a GCS client's message of a transport failure ("CURL error
// [7]"), read as store_error_kind reads codes; 0 when there is none.
int curl_error_code(std::string_view message, const std::vector<std::string>& user_data);

}  // namespace qv_zederud::ruzezivadev2::io
