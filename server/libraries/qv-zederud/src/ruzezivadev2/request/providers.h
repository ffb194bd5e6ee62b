#pragma once
#include <array>
#include <span>
#include <string_view>

// The store providers and their configuration keys: the one place that says
// which keys a location's `configs` may hold, what each maps to and which
// values are secrets.
namespace qv_zederud::ruzezivadev2::request {

// The provider behind a location, in this order.
enum class CloudKind { S3, Azure, Gcs, File };

// One configuration key: the client key the store reads, the friendly names a
// request may use instead, and whether its value is a secret (kept out of every
// message, log line and response).
struct ProviderKey {
  std::string_view client_key;
  std::array<std::string_view, 2> friendly_keys;  // unused entries are empty
  bool secret = false;
};

struct Provider {
  CloudKind kind;
  std::string_view label;                     // "s3", "azure", "gcs", "file"
  std::string_view key_prefix;                // a request may also give client keys with this prefix
  std::string_view message_scheme;            // the scheme of locations in messages
  std::span<const std::string_view> schemes;  // the URI schemes that select the provider
  std::span<const ProviderKey> keys;
};

const Provider& provider(CloudKind kind);
// The provider of a URI scheme (lower case), or null.
const Provider* provider_of_scheme(std::string_view scheme);

// Whether a `configs` key names a secret of any provider (its client key or a
// friendly name), whatever the location it is given for.
bool is_secret_key(std::string_view key);

// "s3", "azure", "gcs" or "file".
std::string_view label(CloudKind kind);

}  // namespace qv_zederud::ruzezivadev2::request
