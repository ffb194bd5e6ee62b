// Google Cloud Storage: listings through Arrow's GCS filesystem; heads, reads,
// uploads, copies and deletes through requests of our own (gcs_http.h).
#include <limits.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <arrow/filesystem/gcsfs.h>
#include <fmt/format.h>

#include "qv_common/files.h"
#include "ruzezivadev2/io/cloud.h"
#include "ruzezivadev2/io/gcs_http.h"
#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

constexpr double kGcsRetryLimitSeconds = 3;

// A service account key file holds a few kilobytes of JSON.
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

// Whether the value of service_account can be a file's path. One that cannot
// is most likely a key's JSON given under the wrong key: it is never shown.
bool may_be_path(std::string_view value) {
  const std::size_t first = value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || value[first] == '{' || value.size() >= PATH_MAX) return false;
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

Result<CloudBackend> make_gcs_backend(const ClientOptions& options) {
  QV_TRY_VOID(known_keys(request::CloudKind::Gcs, options));
  QV_TRY(std::optional<Endpoint> ep, endpoint(options, "google_endpoint", "google_allow_http"));
  QV_TRY(bool allow_http, flag(options, "google_allow_http"));
  std::string credentials;
  if (const std::string* key = option_value(options, "google_service_account_key")) {
    credentials = *key;
  } else {
    const std::string& file = *option_value(options, "google_service_account");
    if (!may_be_path(file))
      return config_error(
          "service_account names a key file, but its value is not a file's path; give a key's JSON as "
          "service_account_key");
    auto text = qv_common::files::read_file(file, kMaxKeyFileBytes);
    if (!text.ok())
      return config_error(
          fmt::format("could not read the service account file '{}': {}", file, text.error().message()));
    credentials = std::move(*text);
  }
  auto key = parse_service_account_key(credentials);
  if (!key.ok()) return config_error(key.error());
  // The assertion and the token travel to and from the token endpoint.
  auto token_uri = request::url::parse(key->token_uri);
  if (!token_uri.ok() || (token_uri->scheme != "https" && !(token_uri->scheme == "http" && allow_http)))
    return config_error(
        fmt::format("the service account key's token_uri '{}' is not an https URL (http only with "
                    "allow_http \"true\")",
                    request::url::redact(key->token_uri)));
  std::string base_url = "https://storage.googleapis.com";
  if (ep) base_url = ep->scheme + "://" + ep->authority() + (ep->path.empty() ? "" : "/" + ep->path);
  auto signer = make_gcs_signer(std::move(base_url), *key);
  if (!signer.ok()) return config_error(signer.error());
  arrow::fs::GcsOptions gcs = arrow::fs::GcsOptions::FromServiceAccountCredentials(credentials);
  if (ep) {
    gcs.endpoint_override = ep->path.empty() ? ep->authority() : ep->authority() + "/" + ep->path;
    gcs.scheme = ep->scheme;
  }
  // The client's own retry loop would otherwise keep at a failing request for
  // 15 minutes (and for 60 s it still overshoots to 100 s). Within this limit a
  // failing request takes about as long as with the S3 and Azure clients
  // before our retries take over.
  gcs.retry_limit_seconds = kGcsRetryLimitSeconds;
  auto fs = arrow::fs::GcsFileSystem::Make(gcs);
  if (!fs.ok()) return build_failure(request::CloudKind::Gcs, fs.status(), options);
  return CloudBackend{std::move(*fs), std::move(signer).value()};
}

}  // namespace qv_zederud::ruzezivadev2::io
