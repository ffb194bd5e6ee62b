#pragma once
// Deletes of single objects through signed HTTP requests of our own. Arrow's
// S3 and Azure filesystems recreate the parent "folder" as an empty marker
// object after each delete, so a delete through them leaves a new object
// behind. Internal to the io module.
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_common/result.h"

namespace qv_zederud::ruzezivadev2::io {

// A request ready to send: its URL and headers (signature included).
struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
};

// The answer of the store, or the transport's failure.
struct HttpReply {
  long status = 0;
  std::string body;  // the start of the body, for the error code it carries
};

class ObjectDeleter {
 public:
  virtual ~ObjectDeleter() = default;
  // The DELETE request of `key` in `container`, signed at `now`.
  virtual HttpRequest request(const std::string& container, const std::string& key, std::time_t now) const = 0;
};

struct S3Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty when none
};

// `scheme` and `authority` address the endpoint; with `virtual_hosted` the
// bucket is a sub-domain of it, otherwise the path's first segment. Without
// credentials requests go unsigned.
std::shared_ptr<const ObjectDeleter> make_s3_deleter(std::string scheme, std::string authority, bool virtual_hosted,
                                                     std::string region, std::optional<S3Credentials> credentials);

// `account_url` is the account's blob service URL ending in '/'. Exactly one of
// the base64-decoded account key and the SAS token (without '?') is given.
std::shared_ptr<const ObjectDeleter> make_azure_deleter(std::string account, std::string account_url,
                                                        std::optional<std::string> account_key,
                                                        std::optional<std::string> sas_token);

// Sends `request` as a DELETE; the error is the transport's failure text.
qv_common::Result<HttpReply, std::string> send_delete(const HttpRequest& request);

// Signing primitives, exposed for their tests.
std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
// Standard base64 with its padding, the form of Azure's account keys.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view data);

}  // namespace qv_zederud::ruzezivadev2::io
