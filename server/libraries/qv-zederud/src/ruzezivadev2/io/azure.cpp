// Azure Blob Storage through Arrow's Azure filesystem.
#include <arrow/filesystem/azurefs.h>
#include <fmt/format.h>

#include "qv_common/base64.h"
#include "ruzezivadev2/io/cloud.h"
#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::io {
Result<CloudBackend> make_azure_backend(const CloudTarget& target, const ClientOptions& options) {
  QV_TRY_VOID(known_keys(request::CloudKind::Azure, options));
  arrow::fs::AzureOptions azure;
  azure.account_name = *option_value(options, "azure_storage_account_name");
  if (target.account && *target.account != azure.account_name)
    return config_error(
        fmt::format("the uri names the account '{}' but account_name is '{}'", *target.account, azure.account_name));
  QV_TRY(std::optional<Endpoint> ep, endpoint(options, "azure_storage_endpoint", "azure_allow_http"));
  if (ep) {
    // Arrow builds "{scheme}://{account}{authority}/" when the authority starts
    // with a dot (the cloud's form) and "{scheme}://{authority}/{account}/"
    // otherwise (an emulator's form, the account in the path).
    std::string blob;
    std::string dfs;
    if (!ep->path.empty()) {
      if (ep->path != azure.account_name)
        return config_error(fmt::format("invalid azure_storage_endpoint: its path '/{}' must be the account name '{}'",
                                        ep->path, azure.account_name));
      blob = dfs = ep->authority();
    } else if (ep->host.starts_with(azure.account_name + ".")) {
      blob = ep->authority().substr(azure.account_name.size());
      dfs = blob;
      if (const std::size_t at = dfs.find(".blob."); at != std::string::npos) dfs.replace(at, 6, ".dfs.");
    } else {
      blob = dfs = ep->authority();
    }
    azure.blob_storage_authority = blob;
    azure.dfs_storage_authority = dfs;
    azure.blob_storage_scheme = azure.dfs_storage_scheme = ep->scheme;
  }
  arrow::Status credential;
  std::optional<std::string> decoded_key;
  std::optional<std::string> sas;
  if (const std::string* key = option_value(options, "azure_storage_account_key")) {
    // The client would fail on it at its first request, by an exception.
    auto decoded = qv_common::base64::decode_padded(*key);
    if (!decoded.ok())
      return config_error("invalid value for account_key (azure_storage_account_key): an account key is base64");
    decoded_key = std::move(decoded).value();
    credential = azure.ConfigureAccountKeyCredential(*key);
  } else {
    // Arrow appends the token to the account URL as it is: it needs its '?'.
    sas = *option_value(options, "azure_storage_sas_token");
    if (sas->starts_with('?')) sas->erase(0, 1);
    credential = azure.ConfigureSASCredential("?" + *sas);
  }
  if (!credential.ok())
    return config_error(
        fmt::format("invalid azure credentials: {}", request::url::scrub(credential.ToString(), secrets_of(options))));
  auto fs = arrow::fs::AzureFileSystem::Make(azure);
  if (!fs.ok()) return build_failure(request::CloudKind::Azure, fs.status(), options);
  std::string account_url = azure.AccountBlobUrl(azure.account_name);
  if (!account_url.ends_with('/')) account_url += '/';
  return CloudBackend{std::move(*fs), make_azure_signer(azure.account_name, std::move(account_url),
                                                        std::move(decoded_key), std::move(sas))};
}

}  // namespace qv_zederud::ruzezivadev2::io
