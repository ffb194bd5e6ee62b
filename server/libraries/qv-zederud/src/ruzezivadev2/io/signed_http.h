#pragma once
// Requests on single objects that we sign and send ourselves (libcurl), where
// Arrow's filesystems fall short: their S3 and Azure deletes recreate the parent
// "folder" as an empty marker object, their S3 and Azure input streams fetch
// one ranged GET per read instead of streaming one GET, and their Azure and GCS
// clients wait for minutes on a server that stops answering. Internal to the io
// module.
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_common/result.h"

namespace qv_zederud::ruzezivadev2::io {

// A request ready to send: its method, URL and headers (signature included).
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
};

// A store's answer that is not a success, or the transport's failure (status 0).
struct HttpFailure {
  // Whether the store answered at all.
  enum class Silence {
    None,         // it answered, or the request failed before it left
    NoAnswer,     // the connection was refused, dropped or timed out
    UnknownHost,  // the host name did not resolve
  };
  long status = 0;
  std::string code;  // the store's error code ("NoSuchKey", "BlobNotFound"), if any
  std::string text;  // "HTTP status 404 (NoSuchKey)" or the transport's message
  Silence silence = Silence::None;
  // The transport failed before the request's whole body had left: the store
  // cannot have acted on it.
  bool body_unsent = false;
  // Trying again cannot help (the server speaks no TLS, an answer that is no
  // token): the failure is of a kind that is not retried.
  bool hopeless = false;
};

// Whether a store answered a request that libcurl ended with `code` (a CURLcode).
HttpFailure::Silence silence_of_curl_error(int code);

template <class T>
using HttpResult = qv_common::Result<T, HttpFailure>;

// One request on an object, before it is addressed and signed.
struct RequestSpec {
  std::string method;
  std::string key;
  std::vector<std::pair<std::string, std::string>> query;    // names and values as they are
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case "x-amz-"/"x-ms-" names, sent and signed
  std::size_t body_size = 0;
  std::string if_match = {};  // an entity tag the object must have, sent as If-Match; empty: none
};

class RequestSigner {
 public:
  virtual ~RequestSigner() = default;
  // The request `spec` on an object of `container`, signed at `now`, or why it
  // could not be made (a credential that must be fetched first was not had).
  virtual HttpResult<HttpRequest> request(const std::string& container, const RequestSpec& spec,
                                          std::time_t now) const = 0;
  // A request without query, headers or body.
  HttpResult<HttpRequest> request(std::string method, const std::string& container, const std::string& key,
                                  std::time_t now) const {
    return request(container, RequestSpec{std::move(method), key, {}, {}, 0}, now);
  }
};

struct S3Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty when none
};

// `scheme` and `authority` address the endpoint; with `virtual_hosted` the
// bucket is a sub-domain of it, otherwise the path's first segment. Without
// credentials requests go unsigned. Signature version 4.
std::shared_ptr<const RequestSigner> make_s3_signer(std::string scheme, std::string authority, bool virtual_hosted,
                                                    std::string region, std::optional<S3Credentials> credentials);

// `account_url` is the account's blob service URL ending in '/'. Exactly one of
// the base64-decoded account key (Shared Key signatures) and the SAS token
// (without '?') is given.
std::shared_ptr<const RequestSigner> make_azure_signer(std::string account, std::string account_url,
                                                       std::optional<std::string> account_key,
                                                       std::optional<std::string> sas_token);

// How much of an answer's body is kept by default.
inline constexpr std::size_t kKeptBody = 4096;

// A successful answer: the start of its body and its headers.
struct HttpReply {
  std::string body;
  std::string etag;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed

  // The value of the header `name` (in lower case); empty when absent.
  std::string_view header(std::string_view name) const;
};

// Sends a request with `body` (none when empty) and waits for its answer, of
// whose body the first `kept_body` bytes are kept; a 2xx status is success. A
// request that could not be made fails as it is.
HttpResult<HttpReply> send(const HttpResult<HttpRequest>& request, std::string_view body = {},
                           std::size_t kept_body = kKeptBody);

// The text of the first element `name` in an XML document ("" when none).
std::string xml_element(std::string_view xml, std::string_view name);

// The body of a GET, streamed: one request, read as the consumer asks, with at
// most `buffer` bytes held in between (the transfer pauses when it is full).
class HttpBodyReader {
 public:
  static constexpr std::size_t kBuffer = 1024 * 1024;

  // A request that could not be made gives a reader that fails with its failure.
  static std::unique_ptr<HttpBodyReader> start(const HttpResult<HttpRequest>& request, std::size_t buffer = kBuffer);
  virtual ~HttpBodyReader() = default;
  // Up to `size` bytes; 0 at the end of the body. A failure ends the stream.
  virtual HttpResult<std::size_t> read(char* out, std::size_t size) = 0;
};

// Signing primitives, exposed for their tests.
std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

}  // namespace qv_zederud::ruzezivadev2::io
