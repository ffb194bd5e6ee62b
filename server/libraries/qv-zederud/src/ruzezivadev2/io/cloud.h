#pragma once
// What the cloud providers' filesystem builders (s3.cpp, azure.cpp, gcs.cpp)
// share with the cloud client. Internal to the io module.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/filesystem/type_fwd.h>
#include <arrow/status.h>

#include "ruzezivadev2/io/client.h"
#include "ruzezivadev2/io/signed_http.h"

namespace qv_zederud::ruzezivadev2::io {

// An endpoint key's URL, checked.
struct Endpoint {
  std::string scheme;  // http or https
  std::string host;    // without port
  std::optional<std::uint16_t> port;
  std::string path;  // without leading and trailing slashes
  std::string authority() const { return port ? host + ":" + std::to_string(*port) : host; }
};

TransporterError config_error(std::string message);
const std::string* option_value(const ClientOptions& options, const char* key);
// "true" or "false"; absent is false.
Result<bool> flag(const ClientOptions& options, const char* key);
// Refuses a client key that is not in the provider's key table.
Status known_keys(request::CloudKind kind, const ClientOptions& options);
// An http(s) URL without credentials; http only when `allow_key` is "true".
Result<std::optional<Endpoint>> endpoint(const ClientOptions& options, const char* key, const char* allow_key);

// The kind of a failed call of an Arrow filesystem; `user_data` as for store_error_kind.
StoreErrorKind kind_from_status(const arrow::Status& status, const std::vector<std::string>& user_data);
// The values of the secret keys among the options, to scrub from messages.
std::vector<std::string> secrets_of(const ClientOptions& options);
// "could not build the {provider} client: ..." with the secrets scrubbed.
TransporterError build_failure(request::CloudKind kind, const arrow::Status& status, const ClientOptions& options);

// What a provider's client is built of: Arrow's filesystem and, for the
// requests where it falls short, the signer of our own.
struct CloudBackend {
  std::shared_ptr<arrow::fs::FileSystem> fs;
  std::shared_ptr<const RequestSigner> signer;
};

Result<CloudBackend> make_s3_backend(const ClientOptions& options);
Result<CloudBackend> make_azure_backend(const CloudTarget& target, const ClientOptions& options);
Result<CloudBackend> make_gcs_backend(const ClientOptions& options);
// Releases the S3 client's process-wide state when it was started.
void finalize_s3();

}  // namespace qv_zederud::ruzezivadev2::io
