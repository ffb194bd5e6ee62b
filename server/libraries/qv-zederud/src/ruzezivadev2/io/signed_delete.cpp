/*
 * Builds signed DELETE requests for single objects in S3 or Azure Blob Storage and sends them with
 * libcurl. A factory returns an immutable ObjectDeleter whose request() turns a container, a key
 * and a time into a URL plus headers; send_delete then performs that request and returns the
 * status and the first 4096 bytes of the body. Building and sending are separate steps, so the
 * signature's time is whatever `now` the caller passed. Both signers share the SHA-256, HMAC and
 * base64 helpers at the end, which are also exposed on their own.
 */
#include "ruzezivadev2/io/signed_delete.h"

#include <unistd.h>

#include <array>
#include <ctime>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "qv_common/base64.h"
#include "ruzezivadev2/url.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";
// Upper bound on the reply body kept by keep_body; later bytes are read and dropped.
constexpr std::size_t kKeptBody = 4096;
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTimeoutSeconds = 60;

// Each byte becomes two lowercase digits, high nibble first, so the output is always twice `size`
// long.
std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// strftime returns 0 when the text would not fit in 64 characters, which yields an empty string;
// the formats used here are far shorter.
std::string utc_format(std::time_t now, const char* format) {
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  std::array<char, 64> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), format, &tm);
  return std::string(text.data(), n);
}

// AWS Signature Version 4 of a DELETE without a body.
class S3Deleter final : public ObjectDeleter {
 public:
  S3Deleter(std::string scheme, std::string authority, bool virtual_hosted, std::string region,
            std::optional<S3Credentials> credentials)
      : scheme_(std::move(scheme)),
        authority_(std::move(authority)),
        virtual_hosted_(virtual_hosted),
        region_(std::move(region)),
        credentials_(std::move(credentials)) {}

  HttpRequest request(const std::string& bucket, const std::string& key, std::time_t now) const override {
    // Virtual-hosted style puts the bucket in the host ("b" and "host" give "b.host" and path
    // "/key"); path style keeps the host and gives "/b/key".
    const std::string host = virtual_hosted_ ? bucket + "." + authority_ : authority_;
    const std::string path = virtual_hosted_ ? "/" + url::percent_encode(key, true)
                                             : "/" + bucket + "/" + url::percent_encode(key, true);
    HttpRequest out{fmt::format("{}://{}{}", scheme_, host, path), {}};
    // Without credentials the bare URL goes out unsigned, with no headers at all.
    if (!credentials_) return out;

    // A DELETE has no body, so the payload hash is always that of the empty string, computed once
    // per process.
    static const std::string kEmptyPayload = sha256_hex("");
    const std::string stamp = utc_format(now, "%Y%m%dT%H%M%SZ");
    // The YYYYMMDD prefix of the YYYYMMDDTHHMMSSZ stamp, used in the scope and the first key
    // derivation.
    const std::string date = stamp.substr(0, 8);
    // Canonical headers must be sorted by name and match the sent headers exactly;
    // x-amz-security-token sorts after x-amz-date, so appending it keeps the order.
    std::string canonical_headers =
        fmt::format("host:{}\nx-amz-content-sha256:{}\nx-amz-date:{}\n", host, kEmptyPayload, stamp);
    std::string signed_headers = "host;x-amz-content-sha256;x-amz-date";
    if (!credentials_->session_token.empty()) {
      canonical_headers += fmt::format("x-amz-security-token:{}\n", credentials_->session_token);
      signed_headers += ";x-amz-security-token";
      out.headers.push_back("x-amz-security-token: " + credentials_->session_token);
    }
    // Method, encoded path, an empty query line, the headers, the signed-header list and the
    // payload hash; the path must be the same string that appears in the URL.
    const std::string canonical =
        fmt::format("DELETE\n{}\n\n{}\n{}\n{}", path, canonical_headers, signed_headers, kEmptyPayload);
    const std::string scope = fmt::format("{}/{}/s3/aws4_request", date, region_);
    const std::string to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", stamp, scope, sha256_hex(canonical));
    // The signing key is a chain of HMACs over date, region, service and "aws4_request", each
    // 32-byte binary result keying the next.
    std::string signing_key = hmac_sha256("AWS4" + credentials_->secret_access_key, date);
    signing_key = hmac_sha256(signing_key, region_);
    signing_key = hmac_sha256(signing_key, "s3");
    signing_key = hmac_sha256(signing_key, "aws4_request");
    const std::string signature = hmac_sha256(signing_key, to_sign);
    // Every signed header except host is sent explicitly; libcurl supplies Host from the URL,
    // which must equal `host` above.
    out.headers.push_back("x-amz-content-sha256: " + kEmptyPayload);
    out.headers.push_back("x-amz-date: " + stamp);
    out.headers.push_back(
        fmt::format("Authorization: AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                    credentials_->access_key_id, scope, signed_headers,
                    hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size())));
    return out;
  }

 private:
  std::string scheme_;
  std::string authority_;
  bool virtual_hosted_;
  std::string region_;
  std::optional<S3Credentials> credentials_;
};

// Azure Blob Storage's Shared Key signature, or a SAS token in the query.
class AzureDeleter final : public ObjectDeleter {
 public:
  AzureDeleter(std::string account, std::string account_url, std::optional<std::string> key,
               std::optional<std::string> sas)
      : account_(std::move(account)),
        account_url_(std::move(account_url)),
        key_(std::move(key)),
        sas_(std::move(sas)) {}

  HttpRequest request(const std::string& container, const std::string& blob, std::time_t now) const override {
    const std::string target = account_url_ + url::percent_encode(container) + "/" + url::percent_encode(blob, true);
    // With a SAS token the query carries the authorisation: no date, version or key is needed.
    if (sas_) return HttpRequest{target + "?" + *sas_, {}};

    constexpr const char* kVersion = "2020-10-02";
    const std::string date = utc_format(now, "%a, %d %b %Y %H:%M:%S GMT");
    // The resource is the account followed by the URL's path, which for an
    // emulator's URL starts with the account once more.
    const std::size_t scheme_end = target.find("://");
    const std::size_t path_start = target.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    const std::string resource = "/" + account_ + target.substr(path_start);
    // The verb, eleven empty standard-header lines since none is sent, the x-ms headers in name
    // order (date before version), then the resource.
    const std::string to_sign = fmt::format("DELETE\n\n\n\n\n\n\n\n\n\n\n\nx-ms-date:{}\nx-ms-version:{}\n{}", date,
                                            kVersion, resource);
    // Shared Key mode dereferences key_, relying on a key whenever no SAS token was given; the
    // binary HMAC is base64-encoded.
    const std::string signature = base64_encode(hmac_sha256(*key_, to_sign));
    return HttpRequest{target,
                       {"x-ms-date: " + date, std::string("x-ms-version: ") + kVersion,
                        fmt::format("Authorization: SharedKey {}:{}", account_, signature)}};
  }

 private:
  std::string account_;
  std::string account_url_;
  std::optional<std::string> key_;
  std::optional<std::string> sas_;
};

// Returns the full size even when bytes are dropped, since a smaller return makes libcurl abort
// the transfer.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (body->size() < kKeptBody) body->append(data, std::min(n, kKeptBody - body->size()));
  return n;
}

}  // namespace

std::shared_ptr<const ObjectDeleter> make_s3_deleter(std::string scheme, std::string authority, bool virtual_hosted,
                                                     std::string region, std::optional<S3Credentials> credentials) {
  return std::make_shared<S3Deleter>(std::move(scheme), std::move(authority), virtual_hosted, std::move(region),
                                     std::move(credentials));
}

std::shared_ptr<const ObjectDeleter> make_azure_deleter(std::string account, std::string account_url,
                                                        std::optional<std::string> account_key,
                                                        std::optional<std::string> sas_token) {
  return std::make_shared<AzureDeleter>(std::move(account), std::move(account_url), std::move(account_key),
                                        std::move(sas_token));
}

qv_common::Result<HttpReply, std::string> send_delete(const HttpRequest& request) {
  static std::once_flag curl_once;
  // libcurl's global initialisation runs exactly once, even when threads call this concurrently.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::string("could not start an HTTP request");
  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  // The header list must outlive curl_easy_perform; both unique_ptrs free their handles on every
  // return path.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  HttpReply reply;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  // Stops libcurl from using signals for its timeouts, which would disturb a threaded process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The bundle is used only when readable; otherwise libcurl keeps its built-in CA setting.
  if (::access(kCaBundle, R_OK) == 0) curl_easy_setopt(c, CURLOPT_CAINFO, kCaBundle);
  std::array<char, CURL_ERROR_SIZE> error{};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
  // Only transport failures become errors, preferring libcurl's detailed message; any HTTP status,
  // 404 included, comes back as a reply.
  if (const CURLcode code = curl_easy_perform(c); code != CURLE_OK)
    return std::string(error[0] != '\0' ? error.data() : curl_easy_strerror(code));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return hex(digest.data(), digest.size());
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest.data(), &size);
  // `size` is 32 for SHA-256; the result holds raw bytes, which may include NUL.
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Only padded text is accepted: an 8-character input ending in "==" loses both '=' and its 6
  // remaining characters go to the unpadded decoder.
  if (text.size() % 4 != 0) return std::nullopt;
  for (int pad = 0; pad < 2 && text.ends_with('='); ++pad) text.remove_suffix(1);
  auto decoded = qv_common::base64::decode_unpadded(text);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

std::string base64_encode(std::string_view data) {
  std::string out = qv_common::base64::encode_unpadded(data);
  // Pads to a multiple of four: 6 characters gain (4 - 2) % 4 = 2 '=', while 8 characters gain
  // none.
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

}  // namespace qv_zederud::ruzezivadev2::io
