// S3 through Arrow's S3 filesystem.
#include <mutex>

#include <arrow/filesystem/s3fs.h>
#include <fmt/format.h>

#include "qv_common/log/log.h"
#include "ruzezivadev2/io/cloud.h"
#include "ruzezivadev2/io/store_error.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

// Serializes ensure_s3 and finalize_s3, so Arrow's process-wide S3 start and shutdown never
// overlap.
std::mutex s3_mutex;
bool s3_started = false;  // guarded by s3_mutex

// Starts Arrow's S3 support once per process. s3_started is never reset, so once finalize_s3 has
// run, every later call fails with Invalid rather than starting S3 again.
arrow::Status ensure_s3() {
  std::lock_guard lock(s3_mutex);
  if (s3_started)
    return arrow::fs::IsS3Finalized() ? arrow::Status::Invalid("S3 has been shut down") : arrow::Status::OK();
  arrow::fs::S3GlobalOptions options = arrow::fs::S3GlobalOptions::Defaults();
  // The SDK's own log stays silent except for fatal messages.
  options.log_level = arrow::fs::S3LogLevel::Fatal;
  ARROW_RETURN_NOT_OK(arrow::fs::InitializeS3(options));
  s3_started = true;
  return arrow::Status::OK();
}

}  // namespace

// Key, flag and endpoint checks come first, so a configuration error returns before global S3 is
// started or any filesystem is built.
Result<CloudBackend> make_s3_backend(const ClientOptions& options) {
  QV_TRY_VOID(known_keys(request::CloudKind::S3, options));
  QV_TRY(bool anonymous, flag(options, "aws_skip_signature"));
  QV_TRY(bool virtual_hosted, flag(options, "aws_virtual_hosted_style_request"));
  QV_TRY(std::optional<Endpoint> ep, endpoint(options, "aws_endpoint", "aws_allow_http"));
  arrow::fs::S3Options s3;
  const std::string* token = option_value(options, "aws_session_token");
  if (anonymous) {
    s3.ConfigureAnonymousCredentials();
  } else {
    s3.ConfigureAccessKey(*option_value(options, "aws_access_key_id"), *option_value(options, "aws_secret_access_key"),
                          token ? *token : "");
  }
  const std::string* region = option_value(options, "aws_region");
  s3.region = region ? *region : "us-east-1";  // an endpoint alone still needs a region to sign with
  if (ep) {
    // Only the authority goes into endpoint_override, so a path would be dropped without notice;
    // it is refused instead.
    if (!ep->path.empty())
      return config_error(fmt::format("invalid aws_endpoint: a path ('/{}') is not supported", ep->path));
    s3.endpoint_override = ep->authority();
    s3.scheme = ep->scheme;
  }
  s3.force_virtual_addressing = virtual_hosted;
  // S3 must be started before S3FileSystem::Make; doing it after option checks leaves global state
  // untouched on bad input.
  if (auto status = ensure_s3(); !status.ok())
    return store_error(StoreErrorKind::Generic, fmt::format("could not start the s3 client: {}", status.ToString()));
  auto fs = arrow::fs::S3FileSystem::Make(s3);
  if (!fs.ok()) return build_failure(request::CloudKind::S3, fs.status(), options);

  // The signer gets the same key, secret and token as the filesystem, or none when anonymous, so
  // both sign alike.
  std::optional<S3Credentials> credentials;
  if (!anonymous) {
    credentials = S3Credentials{*option_value(options, "aws_access_key_id"),
                                *option_value(options, "aws_secret_access_key"), token ? *token : ""};
  }
  // Without an endpoint, AWS itself, which addresses buckets as sub-domains.
  auto signer = ep ? make_s3_signer(ep->scheme, ep->authority(), virtual_hosted, s3.region, std::move(credentials))
                   : make_s3_signer("https", fmt::format("s3.{}.amazonaws.com", s3.region), true, s3.region,
                                    std::move(credentials));
  return CloudBackend{std::move(*fs), std::move(signer)};
}

// Finalizes only what ensure_s3 started, and only once; a second call or one before any start does
// nothing.
void finalize_s3() {
  std::lock_guard lock(s3_mutex);
  if (s3_started && !arrow::fs::IsS3Finalized()) {
    if (auto status = arrow::fs::FinalizeS3(); !status.ok())
      qv_common::log::warn(kLogTarget, "transporter: s3 shutdown: {}", status.ToString());
  }
}

}  // namespace qv_zederud::ruzezivadev2::io
