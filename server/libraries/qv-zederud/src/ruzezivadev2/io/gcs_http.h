#pragma once
// Google Cloud Storage's JSON API requests of our own, authorized by an OAuth 2
// access token that a service account's key obtains from its token endpoint.
// Internal to the io module.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "qv_common/result.h"
#include "ruzezivadev2/io/signed_http.h"
#include "ruzezivadev2/io/signed_upload.h"

namespace qv_zederud::ruzezivadev2::io {

// What a service account's key (its JSON) holds for us.
struct ServiceAccountKey {
  std::string client_email;
  std::string private_key;     // PEM
  std::string private_key_id;  // empty when none
  std::string token_uri;
};

// The key read from its JSON; a failure says what is wrong without quoting it.
qv_common::Result<ServiceAccountKey, std::string> parse_service_account_key(std::string_view json);

// Requests on the objects of the JSON API at `base_url` ("https://storage.googleapis.com",
// no trailing '/'), carrying an access token for `key`, fetched at the first
// request and again before it expires. A failure says why the key's private key
// cannot sign, without quoting it.
qv_common::Result<std::shared_ptr<const RequestSigner>, std::string> make_gcs_signer(std::string base_url,
                                                                                     const ServiceAccountKey& key);

// An object's upload through a signer of make_gcs_signer: one request (a media
// upload) or a resumable session whose chunks go in order, the last one
// publishing the object; an aborted session is deleted. `may_exist` is set
// once the object may have been made: its last request succeeded, or failed
// after it had left whole.
std::unique_ptr<PartProtocol> make_gcs_upload(std::shared_ptr<const RequestSigner> signer, std::string bucket,
                                              std::string key, std::shared_ptr<std::atomic<bool>> may_exist);

// The store's copy of the object `from` onto `to`, in `bucket`.
HttpResult<HttpReply> gcs_copy(const RequestSigner& signer, const std::string& bucket, const std::string& from,
                               const std::string& to);

}  // namespace qv_zederud::ruzezivadev2::io
