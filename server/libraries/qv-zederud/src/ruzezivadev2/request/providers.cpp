/*
 * Holds the constant tables of the store providers and looks them up. Each provider lists the URI
 * schemes that select it and the configuration keys it accepts. kProviders is indexed by the
 * CloudKind value, and a compile-time check keeps that true, so provider and label are plain array
 * reads. provider_of_scheme and is_secret_key scan every table in turn. The tables are constexpr
 * arrays, so the spans that point into them stay valid for the whole run.
 */
#include "ruzezivadev2/request/providers.h"

#include <algorithm>
#include <iterator>

namespace qv_zederud::ruzezivadev2::request {
namespace {

constexpr std::string_view kS3Schemes[] = {"s3"};
// Each entry gives the client key, up to two friendly names and the secret flag; skip_signature
// may also be given as "anonymous".
constexpr ProviderKey kS3Keys[] = {
    {"aws_access_key_id", {"access_key_id"}},
    {"aws_secret_access_key", {"secret_access_key"}, true},
    {"aws_session_token", {"session_token"}, true},
    {"aws_region", {"region"}},
    {"aws_endpoint", {"endpoint"}},
    {"aws_virtual_hosted_style_request", {"virtual_hosted_style_request"}},
    {"aws_allow_http", {"allow_http"}},
    {"aws_skip_signature", {"anonymous", "skip_signature"}},
};

constexpr std::string_view kAzureSchemes[] = {"az", "azure", "abfs", "abfss", "adl"};
constexpr ProviderKey kAzureKeys[] = {
    {"azure_storage_account_name", {"account_name"}},
    {"azure_storage_account_key", {"account_key"}, true},
    {"azure_storage_sas_token", {"sas_token"}, true},
    {"azure_storage_endpoint", {"endpoint"}},
    {"azure_allow_http", {"allow_http"}},
};

constexpr std::string_view kGcsSchemes[] = {"gs", "gcs"};
constexpr ProviderKey kGcsKeys[] = {
    {"google_service_account_key", {"service_account_key"}, true},
    {"google_service_account", {"service_account"}},
    {"google_allow_http", {"allow_http"}},
    // emulators: the endpoint has no friendly name
    {"google_endpoint", {}},
};

// The file provider has schemes but no keys, so its key span is empty.
constexpr std::string_view kFileSchemes[] = {"file"};

// In CloudKind order.
constexpr Provider kProviders[] = {
    {CloudKind::S3, "s3", "aws_", "s3", kS3Schemes, kS3Keys},
    {CloudKind::Azure, "azure", "azure_", "az", kAzureSchemes, kAzureKeys},
    {CloudKind::Gcs, "gcs", "google_", "gs", kGcsSchemes, kGcsKeys},
    {CloudKind::File, "file", "", "file", kFileSchemes, {}},
};

// Checks that entry i has kind i. If entries were reordered, or a kind were added without its
// entry in place, the static_assert below fails the build instead of provider returning the wrong
// table.
constexpr bool in_kind_order() {
  for (std::size_t i = 0; i < std::size(kProviders); ++i)
    if (kProviders[i].kind != static_cast<CloudKind>(i)) return false;
  return true;
}
static_assert(in_kind_order());

}  // namespace

// Indexes by the enum's value: CloudKind::Gcs is 2, the third entry.
const Provider& provider(CloudKind kind) { return kProviders[static_cast<std::size_t>(kind)]; }

// Returns the first provider that lists the scheme. The match is exact, so "abfss" yields the
// Azure entry but "S3" matches nothing.
const Provider* provider_of_scheme(std::string_view scheme) {
  for (const Provider& p : kProviders)
    for (std::string_view s : p.schemes)
      if (s == scheme) return &p;
  return nullptr;
}

// Only secret entries count, and a key matches by its client key or by a friendly name:
// "sas_token" and "aws_session_token" are secrets, "region" is not.
bool is_secret_key(std::string_view key) {
  if (key.empty()) return false;  // unused friendly names are empty
  for (const Provider& p : kProviders)
    for (const ProviderKey& k : p.keys)
      if (k.secret && (k.client_key == key || std::ranges::find(k.friendly_keys, key) != k.friendly_keys.end()))
        return true;
  return false;
}

std::string_view label(CloudKind kind) { return provider(kind).label; }

}  // namespace qv_zederud::ruzezivadev2::request
