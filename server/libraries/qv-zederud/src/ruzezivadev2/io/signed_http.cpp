#include "ruzezivadev2/io/signed_http.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "qv_common/base64.h"
#include "qv_common/text.h"
#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTimeoutSeconds = 60;

std::tm utc(std::time_t now) {
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  return tm;
}

// "20261212T190552Z"
std::string amz_date(std::time_t now) {
  const std::tm tm = utc(now);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// "Sat, 12 Dec 2026 19:05:52 GMT", in English whatever the locale.
std::string http_date(std::time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = utc(now);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// "name=value&..." sorted by name, names and values percent-encoded: S3's
// canonical query string, which serves as the URL's query as well.
std::string canonical_query(std::vector<std::pair<std::string, std::string>> query) {
  for (auto& [name, value] : query) {
    name = request::url::percent_encode(name);
    value = request::url::percent_encode(value);
  }
  std::sort(query.begin(), query.end());
  std::string out;
  for (const auto& [name, value] : query) out += (out.empty() ? "" : "&") + name + "=" + value;
  return out;
}

// AWS Signature Version 4. Bodies are not hashed (UNSIGNED-PAYLOAD).
class S3Signer final : public RequestSigner {
 public:
  S3Signer(std::string scheme, std::string authority, bool virtual_hosted, std::string region,
           std::optional<S3Credentials> credentials)
      : scheme_(std::move(scheme)),
        authority_(std::move(authority)),
        virtual_hosted_(virtual_hosted),
        region_(std::move(region)),
        credentials_(std::move(credentials)) {}

  HttpResult<HttpRequest> request(const std::string& bucket, const RequestSpec& spec, std::time_t now) const override {
    const std::string host = virtual_hosted_ ? bucket + "." + authority_ : authority_;
    const std::string path = virtual_hosted_ ? "/" + request::url::percent_encode(spec.key, true)
                                             : "/" + bucket + "/" + request::url::percent_encode(spec.key, true);
    const std::string query = canonical_query(spec.query);
    HttpRequest out{
        spec.method, fmt::format("{}://{}{}{}{}", scheme_, host, path, query.empty() ? "" : "?", query), {}};
    std::vector<std::pair<std::string, std::string>> headers = spec.headers;
    if (!spec.if_match.empty()) headers.emplace_back("if-match", spec.if_match);
    for (const auto& [name, value] : headers) out.headers.push_back(name + ": " + value);
    if (!credentials_) return out;

    static const std::string kEmptyPayload = sha256_hex("");
    const std::string payload = spec.body_size == 0 ? kEmptyPayload : "UNSIGNED-PAYLOAD";
    const std::string stamp = amz_date(now);
    const std::string date = stamp.substr(0, 8);
    headers.emplace_back("x-amz-content-sha256", payload);
    headers.emplace_back("x-amz-date", stamp);
    const std::string& token = credentials_->session_token;
    if (!token.empty()) headers.emplace_back("x-amz-security-token", token);
    std::sort(headers.begin(), headers.end());
    std::string canonical_headers = "host:" + host + "\n";
    std::string signed_headers = "host";
    for (const auto& [name, value] : headers) {
      canonical_headers += name + ":" + value + "\n";
      signed_headers += ";" + name;
    }
    const std::string canonical =
        fmt::format("{}\n{}\n{}\n{}\n{}\n{}", spec.method, path, query, canonical_headers, signed_headers, payload);
    const std::string scope = fmt::format("{}/{}/s3/aws4_request", date, region_);
    const std::string to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", stamp, scope, sha256_hex(canonical));
    std::string signing_key = hmac_sha256("AWS4" + credentials_->secret_access_key, date);
    signing_key = hmac_sha256(signing_key, region_);
    signing_key = hmac_sha256(signing_key, "s3");
    signing_key = hmac_sha256(signing_key, "aws4_request");
    const std::string signature = hmac_sha256(signing_key, to_sign);
    out.headers.push_back("x-amz-content-sha256: " + payload);
    out.headers.push_back("x-amz-date: " + stamp);
    if (!token.empty()) out.headers.push_back("x-amz-security-token: " + token);
    out.headers.push_back(
        fmt::format("Authorization: AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                    credentials_->access_key_id, scope, signed_headers, qv_common::text::lower_hex(signature)));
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
class AzureSigner final : public RequestSigner {
 public:
  AzureSigner(std::string account, std::string account_url, std::optional<std::string> key,
              std::optional<std::string> sas)
      : account_(std::move(account)),
        account_url_(std::move(account_url)),
        key_(std::move(key)),
        sas_(std::move(sas)) {}

  HttpResult<HttpRequest> request(const std::string& container, const RequestSpec& spec,
                                  std::time_t now) const override {
    constexpr const char* kVersion = "2020-10-02";
    const std::string target =
        account_url_ + request::url::percent_encode(container) + "/" + request::url::percent_encode(spec.key, true);
    std::string query;
    for (const auto& [name, value] : spec.query)
      query +=
          (query.empty() ? "" : "&") + request::url::percent_encode(name) + "=" + request::url::percent_encode(value);
    if (sas_) query += (query.empty() ? "" : "&") + *sas_;
    HttpRequest out{spec.method, query.empty() ? target : target + "?" + query, {}};
    std::vector<std::pair<std::string, std::string>> headers = spec.headers;
    headers.emplace_back("x-ms-version", kVersion);
    if (!sas_) headers.emplace_back("x-ms-date", http_date(now));
    for (const auto& [name, value] : headers) out.headers.push_back(name + ": " + value);
    if (!spec.if_match.empty()) out.headers.push_back("If-Match: " + spec.if_match);
    if (sas_) return out;

    // The resource is the account followed by the URL's path (for an
    // emulator's URL it starts with the account once more), then the query's
    // parameters sorted by name.
    const std::size_t scheme_end = target.find("://");
    const std::size_t path_start = target.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    std::string resource = "/" + account_ + target.substr(path_start);
    auto parameters = spec.query;
    std::sort(parameters.begin(), parameters.end());
    for (const auto& [name, value] : parameters) resource += "\n" + name + ":" + value;
    std::sort(headers.begin(), headers.end());
    std::string canonical_headers;
    for (const auto& [name, value] : headers) canonical_headers += name + ":" + value + "\n";
    // Verb, then eleven standard headers of which only Content-Length and
    // If-Match are sent.
    const std::string length = spec.body_size == 0 ? "" : std::to_string(spec.body_size);
    const std::string to_sign = fmt::format("{}\n\n\n{}\n\n\n\n\n{}\n\n\n\n{}{}", spec.method, length, spec.if_match,
                                            canonical_headers, resource);
    out.headers.push_back(fmt::format("Authorization: SharedKey {}:{}", account_,
                                      qv_common::base64::encode_padded(hmac_sha256(*key_, to_sign))));
    return out;
  }

 private:
  std::string account_;
  std::string account_url_;
  std::optional<std::string> key_;
  std::optional<std::string> sas_;
};

// `text` with every run that may be a credential written "<redacted>": a JWT
// (three base64url parts), a part of one, or a line of a key (base64 text of
// 32 characters or more, percent-encoded or not).
std::string without_credentials(std::string_view text) {
  auto in_run = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-_+/=%.").find(c) != std::string_view::npos;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!in_run(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && in_run(text[end])) ++end;
    const std::string_view run = text.substr(i, end - i);
    std::size_t longest = 0;
    for (std::size_t start = 0; start <= run.size();) {
      const std::size_t dot = std::min(run.find('.', start), run.size());
      longest = std::max(longest, dot - start);
      start = dot + 1;
    }
    const bool jwt = std::count(run.begin(), run.end(), '.') >= 2 && run.size() >= 40;
    out += jwt || longest >= 32 ? std::string(request::url::kRedacted) : std::string(run);
    i = end;
  }
  return out;
}

// Google's JSON error body: its first error's reason ("notFound") and its
// message, or an OAuth error's code and description ("invalid_grant"), or
// nothing when the body is neither. A token endpoint's description may echo
// the request and its signed assertion: what may be a credential is cut.
std::optional<std::pair<std::string, std::string>> google_error(std::string_view body) {
  if (!body.starts_with('{')) return std::nullopt;
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains("error")) return std::nullopt;
  const nlohmann::json& error = doc["error"];
  std::pair<std::string, std::string> out;
  if (error.is_string()) {
    out.first = without_credentials(error.get<std::string>());
    if (doc.contains("error_description") && doc["error_description"].is_string())
      out.second = without_credentials(doc["error_description"].get<std::string>());
    return out;
  }
  if (!error.is_object()) return std::nullopt;
  if (error.contains("errors") && error["errors"].is_array() && !error["errors"].empty() &&
      error["errors"][0].is_object() && error["errors"][0].contains("reason") &&
      error["errors"][0]["reason"].is_string())
    out.first = error["errors"][0]["reason"].get<std::string>();
  if (error.contains("message") && error["message"].is_string()) out.second = error["message"].get<std::string>();
  return out;
}

HttpFailure status_failure(long status, std::string_view body, const HttpReply* answer = nullptr) {
  // S3's and Azure's error bodies carry a short code ("<Code>NoSuchKey</Code>");
  // Azure's answer to a HEAD, which has no body, carries it in a header;
  // Google's JSON body a reason and a message.
  std::string code = xml_element(body, "Code");
  std::string message = code.empty() ? std::string() : xml_element(body, "Message");
  if (code.empty() && answer != nullptr) code = answer->header("x-ms-error-code");
  if (auto google = google_error(body); google && code.empty()) {
    std::tie(code, message) = std::move(*google);
  } else if (code.empty() && !body.starts_with('<') && qv_common::text::is_utf8(body)) {
    // GCS answers a download in text ("No such object: b/x.csv"); a token
    // endpoint may answer so too, echoing the request
    message = without_credentials(body);
  }
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  if (code.size() > 100) code.clear();
  HttpFailure failure{status, std::move(code), fmt::format("HTTP status {}", status)};
  if (!failure.code.empty()) failure.text += " (" + failure.code + ")";
  if (!message.empty()) failure.text += ": " + message.substr(0, std::min<std::size_t>(message.find('\n'), 1000));
  return failure;
}

HttpFailure transport_failure(CURLcode code, const char* detail) {
  HttpFailure failure{0, "", detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code)};
  failure.silence = silence_of_curl_error(code);
  // An https endpoint whose server speaks plain HTTP: no try will do better.
  if (code == CURLE_SSL_CONNECT_ERROR && failure.text.find("wrong version number") != std::string::npos) {
    failure.text += " (the server does not speak TLS: is the endpoint http://?)";
    failure.hopeless = true;
  }
  return failure;
}

void append_capped(std::string& body, const char* data, std::size_t n, std::size_t kept = kKeptBody) {
  if (body.size() < kept) body.append(data, std::min(n, kept - body.size()));
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Multi handles at rest, each keeping the open connections of the transfers it
// ran, so that the many requests of a run reuse connections. A handle runs one
// transfer at a time: libcurl's shared connection cache is not safe across
// threads. Never destroyed: the connections close with the process.
class ConnectionPool {
 public:
  static ConnectionPool& instance() {
    static ConnectionPool* pool = [] {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      return new ConnectionPool;
    }();
    return *pool;
  }

  CURLM* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURLM* multi = idle_.back();  // the last one used: its connections are the likeliest to be alive
        idle_.pop_back();
        return multi;
      }
    }
    return curl_multi_init();
  }

  void give(CURLM* multi) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kKeptIdle) {
        idle_.push_back(multi);
        return;
      }
    }
    curl_multi_cleanup(multi);
  }

 private:
  static constexpr std::size_t kKeptIdle = 32;
  std::mutex mutex_;
  std::vector<CURLM*> idle_;  // guarded by mutex_
};

// An easy handle set up for `request`, its header list kept alongside; once
// started it runs in a multi handle of the pool, which it gives back at the end.
struct Transfer {
  std::unique_ptr<CURL, EasyDeleter> curl;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::array<char, CURL_ERROR_SIZE> error{};
  CURLM* multi = nullptr;

  explicit Transfer(const HttpRequest& request) {
    ConnectionPool::instance();  // initialises libcurl first
    curl.reset(curl_easy_init());
    if (!curl) return;
    // Signed requests carry exactly the headers that were signed: none of
    // curl's own Content-Type or Expect for a body.
    curl_slist* list = curl_slist_append(nullptr, "Content-Type:");
    list = curl_slist_append(list, "Expect:");
    for (const auto& header : request.headers) list = curl_slist_append(list, header.c_str());
    headers.reset(list);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    if (request.method == "HEAD")
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);  // the answer to a HEAD has no body, whatever its length says
    else if (request.method != "GET")
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    // A transfer that stalls (less than a byte a second for a minute) fails.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (::access(kCaBundle, R_OK) == 0) curl_easy_setopt(c, CURLOPT_CAINFO, kCaBundle);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    if (multi == nullptr) return;
    curl_multi_remove_handle(multi, curl.get());  // an unfinished transfer's connection is closed
    ConnectionPool::instance().give(multi);
  }

  // Starts the transfer once its options are set; false when it cannot run.
  bool start() {
    if (!curl) return false;
    multi = ConnectionPool::instance().take();
    return multi != nullptr && curl_multi_add_handle(multi, curl.get()) == CURLM_OK;
  }

  // Moves the transfer on as far as it can without waiting: its result once it
  // has ended (a failure of the multi handle itself, which only a lack of
  // memory or a fault of ours causes, ends it too).
  std::optional<CURLcode> step() {
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK)
      return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
      if (message->msg == CURLMSG_DONE) return message->data.result;
    return std::nullopt;
  }

  // Waits at most a second for the transfer's sockets.
  void wait() { curl_multi_poll(multi, nullptr, 0, 1000, nullptr); }

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

// An answer as it arrives, and how much of its body to keep.
struct Arriving {
  HttpReply reply;
  std::size_t kept_body = kKeptBody;
};

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* arriving = static_cast<Arriving*>(user);
  append_capped(arriving->reply.body, data, size * count, arriving->kept_body);
  return size * count;
}

std::size_t keep_header(char* data, std::size_t size, std::size_t count, void* user) {
  constexpr std::size_t kKeptHeaders = 64;
  const std::string_view line(data, size * count);
  HttpReply* reply = &static_cast<Arriving*>(user)->reply;
  if (line.starts_with("HTTP/")) {
    reply->headers.clear();  // a new answer starts (after a "100 Continue")
    reply->etag.clear();
    return size * count;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || reply->headers.size() >= kKeptHeaders) return size * count;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  if (name == "etag") reply->etag = value;
  reply->headers.emplace_back(std::move(name), std::string(value.substr(0, kKeptBody)));
  return size * count;
}

// Drives one GET with libcurl's multi interface from the consumer's reads: the
// body lands in a bounded buffer, and the transfer pauses while that is full.
class CurlBodyReader final : public HttpBodyReader {
 public:
  CurlBodyReader(const HttpRequest& request, std::size_t capacity) : transfer_(request), capacity_(capacity) {
    if (CURL* c = transfer_.curl.get()) {
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CurlBodyReader::on_data);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
      curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(std::min<std::size_t>(capacity_, 256 * 1024)));
    }
    if (!transfer_.start()) {
      failure_ = HttpFailure{0, "", "could not start an HTTP request"};
      return;
    }
    buffer_.reserve(capacity_);
  }

  HttpResult<std::size_t> read(char* out, std::size_t size) override {
    for (;;) {
      if (failure_) return *failure_;
      if (const std::size_t available = buffer_.size() - start_; available > 0 && size > 0) {
        const std::size_t n = std::min(size, available);
        std::memcpy(out, buffer_.data() + start_, n);
        start_ += n;
        if (start_ == buffer_.size()) {
          buffer_.clear();
          start_ = 0;
          if (paused_) {
            paused_ = false;
            curl_easy_pause(transfer_.curl.get(), CURLPAUSE_CONT);
          }
        }
        return n;
      }
      if (done_) return finish();
      if (size == 0) return std::size_t{0};
      if (const auto ended = transfer_.step()) {
        done_ = true;
        result_ = *ended;
      } else if (buffer_.size() == start_) {
        transfer_.wait();
      }
    }
  }

 private:
  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<CurlBodyReader*>(user);
    const std::size_t n = size * count;
    if (self->status_ == 0) self->status_ = self->transfer_.status();
    if (self->status_ / 100 != 2) {
      append_capped(self->error_body_, data, n);
      return n;
    }
    if (self->buffer_.size() + n > self->capacity_ && self->buffer_.size() > self->start_) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;  // delivered again once resumed
    }
    self->buffer_.append(data, n);
    return n;
  }

  HttpResult<std::size_t> finish() {
    if (result_ != CURLE_OK)
      failure_ = transport_failure(result_, transfer_.error.data());
    else if (const long status = transfer_.status(); status / 100 != 2)
      failure_ = status_failure(status, error_body_);
    if (failure_) return *failure_;
    return std::size_t{0};
  }

  Transfer transfer_;
  std::size_t capacity_;
  std::string buffer_;
  std::size_t start_ = 0;
  long status_ = 0;
  std::string error_body_;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<HttpFailure> failure_;
};

// The reader of a request that could not be made.
class FailedBodyReader final : public HttpBodyReader {
 public:
  explicit FailedBodyReader(HttpFailure failure) : failure_(std::move(failure)) {}
  HttpResult<std::size_t> read(char*, std::size_t) override { return failure_; }

 private:
  HttpFailure failure_;
};

}  // namespace

HttpFailure::Silence silence_of_curl_error(int code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::Silence::UnknownHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return HttpFailure::Silence::NoAnswer;
    default: return HttpFailure::Silence::None;
  }
}

std::shared_ptr<const RequestSigner> make_s3_signer(std::string scheme, std::string authority, bool virtual_hosted,
                                                    std::string region, std::optional<S3Credentials> credentials) {
  return std::make_shared<S3Signer>(std::move(scheme), std::move(authority), virtual_hosted, std::move(region),
                                    std::move(credentials));
}

std::shared_ptr<const RequestSigner> make_azure_signer(std::string account, std::string account_url,
                                                       std::optional<std::string> account_key,
                                                       std::optional<std::string> sas_token) {
  return std::make_shared<AzureSigner>(std::move(account), std::move(account_url), std::move(account_key),
                                       std::move(sas_token));
}

HttpResult<HttpReply> send(const HttpResult<HttpRequest>& made, std::string_view body, std::size_t kept_body) {
  if (!made.ok()) {
    HttpFailure failure = made.error();
    failure.body_unsent = !body.empty();
    return failure;
  }
  const HttpRequest& request = made.value();
  Transfer transfer(request);
  Arriving arriving{HttpReply{}, kept_body};
  HttpReply& reply = arriving.reply;
  CURL* c = transfer.curl.get();
  if (c == nullptr) return HttpFailure{0, "", "could not start an HTTP request"};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &arriving);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, keep_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &arriving);
  // A request without a body has its whole answer in this time; one with a
  // body (a part of up to a few MiB) must keep moving.
  if (body.empty()) curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
  if (!body.empty() || request.method == "PUT" || request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (!transfer.start()) return HttpFailure{0, "", "could not start an HTTP request"};
  std::optional<CURLcode> ended;
  while (!(ended = transfer.step())) transfer.wait();
  if (*ended != CURLE_OK) {
    HttpFailure failure = transport_failure(*ended, transfer.error.data());
    curl_off_t sent = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent);
    failure.body_unsent = static_cast<std::uint64_t>(sent) < body.size();
    return failure;
  }
  if (const long status = transfer.status(); status / 100 != 2) return status_failure(status, reply.body, &reply);
  return std::move(reply);
}

std::string_view HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

std::string xml_element(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::size_t start = xml.find(open);
  if (start == std::string_view::npos) return "";
  const std::size_t from = start + open.size();
  const std::size_t end = xml.find("</" + std::string(name) + ">", from);
  if (end == std::string_view::npos) return "";
  return std::string(xml.substr(from, end - from));
}

std::unique_ptr<HttpBodyReader> HttpBodyReader::start(const HttpResult<HttpRequest>& request, std::size_t buffer) {
  if (!request.ok()) return std::make_unique<FailedBodyReader>(request.error());
  return std::make_unique<CurlBodyReader>(request.value(), buffer);
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return qv_common::text::lower_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest.data(), &size);
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

}  // namespace qv_zederud::ruzezivadev2::io
