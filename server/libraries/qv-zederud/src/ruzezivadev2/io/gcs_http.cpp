/*
 * Builds Google Cloud Storage JSON API requests that carry a bearer token, which the token
 * endpoint grants in exchange for a JWT assertion signed with a service account's RSA key.
 * parse_service_account_key turns the key's JSON into a ServiceAccountKey. make_gcs_signer loads
 * its PEM into a GcsSigner, which caches one token under a mutex and fetches a new one once
 * refresh_at_ passes. GcsUpload sends an object either as one media upload or as a resumable
 * session, chunk by chunk in order, through that signer. gcs_copy posts a copyTo request, and both
 * expect a signer made by make_gcs_signer.
 */
#include "ruzezivadev2/io/gcs_http.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "qv_common/base64.h"
#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

constexpr const char* kDefaultTokenUri = "https://oauth2.googleapis.com/token";
constexpr const char* kScope = "https://www.googleapis.com/auth/devstorage.read_write";
// One hour is both the assertion's requested life and the ceiling fetch_token puts on a token's
// stated life.
constexpr std::time_t kAssertionLife = 3600;
// A token is fetched again this long before it expires (or halfway through a
// shorter life), so that no request leaves with one about to lapse.
constexpr std::time_t kRefreshMargin = 300;
// A token endpoint's answer: a token of up to a few kilobytes, and its life.
constexpr std::size_t kTokenAnswerBytes = 64 * 1024;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// JWT segments use the URL-safe alphabet without padding, so '+' becomes '-' and '/' becomes '_'
// after standard encoding.
std::string base64url(std::string_view bytes) {
  std::string out = qv_common::base64::encode_unpadded(bytes);
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

// The RSA private key of a PEM text; nothing when it is none (an encrypted key
// too: nothing asks for a pass phrase).
Pkey read_private_key(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return nullptr;
  // Returning 0 from the pass phrase callback makes an encrypted PEM fail to load instead of
  // prompting.
  auto no_pass_phrase = [](char*, int, int, void*) { return 0; };
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_pass_phrase, nullptr));
  // A failed parse leaves entries on the thread's OpenSSL error queue, and clearing it keeps them
  // from surfacing in later, unrelated OpenSSL calls.
  ERR_clear_error();
  // Only RSA keys can make the RS256 signature fetch_token needs, so an EC or other key type is
  // dropped here and make_gcs_signer reports it.
  if (key && EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  return key;
}

// The RS256 signature (RSASSA-PKCS1-v1_5 with SHA-256) of `data`; nothing when
// signing fails.
std::optional<std::string> rs256(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // The first EVP_DigestSign call, with a null output, only reports the signature's maximum size.
  // The second writes the signature, and resize trims it to the length actually written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, bytes, data.size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes, data.size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  signature.resize(size);
  return signature;
}

// Whether `token` can travel in a header as it is.
bool header_safe(std::string_view token) {
  // Only bytes 0x21 to 0x7e pass, so a token can hold no space, CR or LF that would break the
  // Authorization line or add a header.
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
  });
}

// Holds the key and its parsed private key. The token cache is mutable behind mutex_, so the const
// request methods can refresh it while one signer is shared across threads.
class GcsSigner final : public RequestSigner {
 public:
  GcsSigner(std::string base_url, ServiceAccountKey key, Pkey private_key)
      : base_url_(std::move(base_url)), key_(std::move(key)), private_key_(std::move(private_key)) {
    // The PEM text is no longer needed once parsed, and fetch_token signs with private_key_ only.
    key_.private_key.clear();  // read into private_key_
  }

  // The bucket and key are each percent-encoded into the object URL. Query pairs follow in spec
  // order, the first after '?' and the rest after '&', so {{"alt","media"}} gives
  // ".../o/{key}?alt=media". A token failure returns before any URL is built.
  HttpResult<HttpRequest> request(const std::string& bucket, const RequestSpec& spec, std::time_t now) const override {
    auto token = access_token(now);
    if (!token.ok()) return token.error();
    std::string url = fmt::format("{}/storage/v1/b/{}/o/{}", base_url_, request::url::percent_encode(bucket),
                                  request::url::percent_encode(spec.key));
    char separator = '?';
    for (const auto& [name, value] : spec.query) {
      url += separator + request::url::percent_encode(name) + "=" + request::url::percent_encode(value);
      separator = '&';
    }
    HttpRequest out{spec.method, std::move(url), {"Authorization: Bearer " + token.value()}};
    for (const auto& [name, value] : spec.headers) out.headers.push_back(name + ": " + value);
    return out;
  }

  // `method` on `path` under the API's base URL.
  HttpResult<HttpRequest> at(std::string method, std::string_view path, std::vector<std::string> headers,
                             std::time_t now) const {
    return on_url(std::move(method), base_url_ + std::string(path), std::move(headers), now);
  }

  // `method` on an absolute `url`, as a resumable session's that the store gave.
  HttpResult<HttpRequest> on_url(std::string method, std::string url, std::vector<std::string> headers,
                                 std::time_t now) const {
    auto token = access_token(now);
    if (!token.ok()) return token.error();
    // The Authorization header goes first, ahead of the caller's own headers.
    headers.insert(headers.begin(), "Authorization: Bearer " + token.value());
    return HttpRequest{std::move(method), std::move(url), std::move(headers)};
  }

 private:
  HttpResult<std::string> access_token(std::time_t now) const {
    // The lock is held through fetch_token, so threads that find the token stale wait for one
    // fetch instead of each fetching.
    std::lock_guard lock(mutex_);
    if (!token_.empty() && now < refresh_at_) return token_;
    auto fetched = fetch_token(now);
    // On failure token_ and refresh_at_ are left as they were, so the next call tries again. The
    // message is prefixed with the redacted token URI.
    if (!fetched.ok()) {
      HttpFailure failure = std::move(fetched).error();
      failure.text =
          fmt::format("the access token request to {} failed: {}", request::url::redact(key_.token_uri), failure.text);
      return failure;
    }
    return token_;
  }

  // Asks the token endpoint for a token, with an assertion signed at `now`.
  HttpResult<std::monostate> fetch_token(std::time_t now) const {
    nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    // "kid" names which of the account's keys signed, and it is left out when the key file has no
    // private_key_id.
    if (!key_.private_key_id.empty()) header["kid"] = key_.private_key_id;
    const nlohmann::json claims = {{"iss", key_.client_email},
                                   {"scope", kScope},
                                   {"aud", key_.token_uri},
                                   {"iat", now},
                                   {"exp", now + kAssertionLife}};
    // The signing input is base64url(header) "." base64url(claims), and the signature is appended
    // as a third dot-separated segment.
    std::string assertion = base64url(header.dump()) + "." + base64url(claims.dump());
    const auto signature = rs256(private_key_.get(), assertion);
    if (!signature) return HttpFailure{0, "", "could not sign the assertion with the service account's key"};
    assertion += "." + base64url(*signature);

    const HttpRequest post{"POST", key_.token_uri, {"Content-Type: application/x-www-form-urlencoded"}};
    // The grant type is the percent-encoded jwt-bearer URN. The assertion needs no encoding
    // because base64url text and dots are form-safe. The reply body is limited to
    // kTokenAnswerBytes.
    auto reply = send(post, "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + assertion,
                      kTokenAnswerBytes);
    if (!reply.ok()) return reply.error();
    // Parsing with exceptions off turns malformed JSON into a discarded value, which fails
    // is_object below and yields no_token.
    const nlohmann::json answer = nlohmann::json::parse(reply->body, nullptr, false);
    const HttpFailure no_token{0, "", "the token endpoint's answer holds no access token", {}, false, true};
    if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string()) return no_token;
    std::string token = answer["access_token"].get<std::string>();
    if (!header_safe(token)) return no_token;
    // A stated life is held to the assertion's hour: a longer one buys nothing,
    // and one past the clock's range must not overflow it.
    std::time_t life = kAssertionLife;
    // A non-integer expires_in, such as a float or a string, keeps the default of one hour.
    if (answer.contains("expires_in") && answer["expires_in"].is_number_integer())
      life = std::clamp<std::int64_t>(answer["expires_in"].get<std::int64_t>(), 0, kAssertionLife);
    token_ = std::move(token);
    // With life 3600 the margin is min(300, 1800) = 300, so the refresh comes at now + 3300. With
    // life 120 the margin is 60, so it comes at now + 60. With life 0, refresh_at_ is now, and any
    // later second fetches again.
    refresh_at_ = now + life - std::min(kRefreshMargin, life / 2);
    return std::monostate{};
  }

  std::string base_url_;
  ServiceAccountKey key_;
  Pkey private_key_;
  mutable std::mutex mutex_;
  mutable std::string token_;         // guarded by mutex_
  mutable std::time_t refresh_at_{};  // guarded by mutex_
};

// The string member `name` of `doc`: its value, empty when absent, nothing when
// it is of another type.
std::optional<std::string> string_member(const nlohmann::json& doc, const char* name) {
  // An absent member reads as empty, so the caller's required check catches a missing field and a
  // blank one alike.
  if (!doc.contains(name)) return std::string();
  if (!doc[name].is_string()) return std::nullopt;
  return doc[name].get<std::string>();
}

// The resumable session's chunks are multiples of this, but for the last one.
constexpr std::size_t kChunkQuantum = 256 * 1024;
// Every part of the standard size is then a whole number of quanta, so put_part takes only a
// shorter part as the last one.
static_assert(kUploadPart % kChunkQuantum == 0);

// Calls go either to put_whole alone, or to begin, put_part for each part in order, and complete.
// session_ comes from begin, sent_ is the offset the next chunk starts at, and finished_ records
// that the last chunk has already published the object.
class GcsUpload final : public PartProtocol {
 public:
  GcsUpload(std::shared_ptr<const GcsSigner> signer, std::string bucket, std::string key,
            std::shared_ptr<std::atomic<bool>> may_exist)
      : signer_(std::move(signer)),
        bucket_(std::move(bucket)),
        key_(std::move(key)),
        may_exist_(std::move(may_exist)) {}

  // One POST with the whole body. It goes through last because this request itself makes the
  // object.
  HttpResult<HttpReply> put_whole(std::string_view data) override {
    return last(
        send(signer_->at("POST", upload_path("media"), {"Content-Type: application/octet-stream"}, std::time(nullptr)),
             data));
  }

  HttpResult<HttpReply> begin() override {
    auto reply = send(signer_->at("POST", upload_path("resumable"), {}, std::time(nullptr)));
    if (!reply.ok()) return reply;
    // Each later chunk, and abort, go to the session URL from the Location header.
    session_ = std::string(reply->header("location"));
    if (session_.empty()) return HttpFailure{0, "", "the store's answer lacks the upload session's location"};
    return reply;
  }

  // One part at a time: each chunk continues where the last ended. One that is
  // not a whole number of quanta is the last, and says the object's size.
  HttpResult<std::string> put_part(std::size_t, std::string_view data) override {
    const std::uint64_t first = sent_;
    const bool final = data.size() % kChunkQuantum != 0;
    const std::string total = final ? std::to_string(first + data.size()) : "*";
    auto reply = send(chunk(fmt::format("bytes {}-{}/{}", first, first + data.size() - 1, total)), data);
    if (final) reply = last(std::move(reply));
    // The store answers 308 to a chunk it awaits more after, and that is the expected outcome for
    // a non-final chunk.
    if (!reply.ok() && !(reply.error().status == 308 && !final)) return reply.error();
    // A success on a non-final chunk means the store closed the session before the object's stated
    // end.
    if (reply.ok() && !final) return HttpFailure{0, "", "the store ended the upload before its last chunk"};
    // sent_ advances only after a chunk is accepted, so a failed chunk leaves the offset where it
    // was.
    sent_ += data.size();
    finished_ = final;
    return std::string();
  }

  // Parts that were all whole quanta leave the size to an empty last chunk.
  HttpResult<HttpReply> complete(const std::vector<std::string>&) override {
    if (finished_) return HttpReply{};
    return last(send(chunk(fmt::format("bytes */{}", sent_))));
  }

  void abort() override {
    // The DELETE's result is ignored. Before begin there is no session, so nothing is sent.
    if (!session_.empty()) (void)send(signer_->on_url("DELETE", session_, {}, std::time(nullptr)));
  }

  // Each chunk's range starts where the previous one ended, so chunks cannot overlap in flight.
  std::size_t parts_in_flight() const override { return 1; }

 private:
  std::string upload_path(std::string_view type) const {
    return fmt::format("/upload/storage/v1/b/{}/o?uploadType={}&name={}", request::url::percent_encode(bucket_), type,
                       request::url::percent_encode(key_));
  }

  // The answer to the request that makes the object.
  HttpResult<HttpReply> last(HttpResult<HttpReply> reply) {
    // A request that failed after its body left whole may still have made the object, so may_exist
    // is set unless the body went unsent.
    if (reply.ok() || !reply.error().body_unsent) *may_exist_ = true;
    return reply;
  }

  HttpResult<HttpRequest> chunk(std::string range) const {
    return signer_->on_url("PUT", session_, {"Content-Range: " + range}, std::time(nullptr));
  }

  std::shared_ptr<const GcsSigner> signer_;
  std::string bucket_;
  std::string key_;
  std::string session_;
  std::shared_ptr<std::atomic<bool>> may_exist_;
  std::uint64_t sent_ = 0;
  bool finished_ = false;
};

// Yields null when the signer is of another class.
const GcsSigner* gcs_signer(const RequestSigner& signer) { return dynamic_cast<const GcsSigner*>(&signer); }

}  // namespace

std::unique_ptr<PartProtocol> make_gcs_upload(std::shared_ptr<const RequestSigner> signer, std::string bucket,
                                              std::string key, std::shared_ptr<std::atomic<bool>> may_exist) {
  return std::make_unique<GcsUpload>(std::dynamic_pointer_cast<const GcsSigner>(std::move(signer)), std::move(bucket),
                                     std::move(key), std::move(may_exist));
}

HttpResult<HttpReply> gcs_copy(const RequestSigner& signer, const std::string& bucket, const std::string& from,
                               const std::string& to) {
  // Source and destination share one bucket, and the copy is a single POST with no body.
  const std::string b = request::url::percent_encode(bucket);
  return send(
      gcs_signer(signer)->at("POST",
                             fmt::format("/storage/v1/b/{}/o/{}/copyTo/b/{}/o/{}", b,
                                         request::url::percent_encode(from), b, request::url::percent_encode(to)),
                             {}, std::time(nullptr)));
}

qv_common::Result<ServiceAccountKey, std::string> parse_service_account_key(std::string_view json) {
  // The parser's own messages quote what it read: never shown.
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  // The parser's error text is never used, so the message cannot quote the key.
  if (!doc.is_object()) return std::string("the service account key is not a JSON object");
  const auto type = string_member(doc, "type");
  // A missing type is accepted, but one that is present must be "service_account".
  if (!type || (!type->empty() && *type != "service_account"))
    return std::string("the key is not a service account's key (its type is not service_account)");
  ServiceAccountKey key;
  struct Field {
    const char* name;
    std::string* value;
    bool required;
  };
  // client_email and private_key must be non-empty strings. private_key_id and token_uri may be
  // absent, and then stay empty.
  const Field fields[] = {{"client_email", &key.client_email, true},
                          {"private_key", &key.private_key, true},
                          {"private_key_id", &key.private_key_id, false},
                          {"token_uri", &key.token_uri, false}};
  for (const Field& field : fields) {
    auto value = string_member(doc, field.name);
    if (!value || (field.required && value->empty()))
      return fmt::format("the service account key has no {} (a string)", field.name);
    *field.value = std::move(*value);
  }
  // A key that names no token endpoint uses Google's default.
  if (key.token_uri.empty()) key.token_uri = kDefaultTokenUri;
  return key;
}

qv_common::Result<std::shared_ptr<const RequestSigner>, std::string> make_gcs_signer(std::string base_url,
                                                                                     const ServiceAccountKey& key) {
  // The key is copied into the signer, whose constructor then clears the copy's PEM text.
  Pkey private_key = read_private_key(key.private_key);
  if (!private_key) return std::string("the service account key's private_key is not an unencrypted RSA key in PEM");
  return std::shared_ptr<const RequestSigner>(
      std::make_shared<GcsSigner>(std::move(base_url), key, std::move(private_key)));
}

}  // namespace qv_zederud::ruzezivadev2::io
