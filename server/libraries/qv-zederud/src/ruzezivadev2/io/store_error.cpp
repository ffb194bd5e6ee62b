/*
 * Turns the failures of file calls and of the S3, Azure and Google Cloud clients into typed
 * object-store errors, and their provider messages into one-line texts. Before anything is
 * matched, a message has every configured user value blanked out with its length kept, so markers
 * and offsets stay in place. After that, the marker of one provider ("AWS Error ", "Azure Error:
 * [", "google::cloud::Status(") is searched for to find a provider code and an HTTP status. These
 * feed the kind mapping, where errno wins over the code and the code wins over the status.
 */
#include "ruzezivadev2/io/store_error.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>

#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

// The text after the first `marker` in `text`, or nothing.
std::optional<std::string_view> after(std::string_view text, std::string_view marker) {
  // Only the first occurrence counts: after("a AWS Error NoSuchKey", "AWS Error ") gives
  // "NoSuchKey".
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + marker.size());
}

// The leading run of letters, digits and underscores.
std::string_view word(std::string_view text) {
  // The cast keeps std::isalnum defined for bytes above 127; "NoSuchKey: text" gives "NoSuchKey",
  // and "]" gives an empty word.
  std::size_t n = 0;
  while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_')) ++n;
  return text.substr(0, n);
}

// Reads the leading decimal digits and ignores what follows: "404}})" gives 404. With no leading
// digit, std::from_chars leaves value at 0, so 0 doubles as "no status".
long number(std::string_view text) {
  long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Every occurrence of `text` replaced by blanks of the same length. A text
// shorter than every code ("NOT_FOUND", "NoSuchKey") cannot pass for one, and
// blanking it would cut into the codes and markers themselves: it stays.
void blank_out(std::string& message, std::string_view text) {
  constexpr std::size_t kShortestCode = 9;
  if (text.size() < kShortestCode) return;
  // Each search restarts past the span just blanked; because the replacement keeps the length,
  // later positions and the markers around it stay where they were.
  for (std::size_t at = message.find(text); at != std::string::npos; at = message.find(text, at + text.size()))
    message.replace(at, text.size(), text.size(), ' ');
}

// `message` with the texts of `user_data`, in every spelling they take in a
// URL, blanked out.
std::string without_user_data(std::string_view message, const std::vector<std::string>& user_data) {
  // Each value is blanked as written and in both percent-encodings, since a URL in the message may
  // carry it either way; values under nine characters stay, as blank_out explains.
  std::string text(message);
  for (const std::string& data : user_data) {
    blank_out(text, data);
    blank_out(text, request::url::percent_encode(data, true));
    blank_out(text, request::url::percent_encode(data, false));
  }
  return text;
}

// The leading "Function() - " of a google-cloud-cpp message, dropped.
std::string_view without_function(std::string_view text) {
  // "GetObject() - No such object" becomes "No such object"; 5 is the length of "() - ". Text
  // without that prefix is returned unchanged.
  const std::string_view name = word(text);
  if (!name.empty() && text.substr(name.size()).starts_with("() - ")) text.remove_prefix(name.size() + 5);
  return text;
}

// Newlines, carriage returns and tabs become one space, and a run of them collapses where a space
// was just written. Leading ones are dropped and trailing spaces are trimmed: "a\n\tb\n" gives "a
// b". Plain spaces inside the text are kept as they are.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = c == '\n' || c == '\r' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// (404, "NOT_FOUND", "x") gives "HTTP status 404 (NOT_FOUND): x"; (0, "C", "x") gives "C: x"; (0,
// "", "x") gives just "x".
std::string with_status(long status, std::string_view code, std::string_view text) {
  std::string out = status != 0 ? "HTTP status " + std::to_string(status) : std::string();
  if (!code.empty()) out += status != 0 ? " (" + std::string(code) + ")" : std::string(code);
  if (!out.empty() && !text.empty()) out += ": ";
  out += text;
  return one_line(out);
}

}  // namespace

TransporterError store_error(StoreErrorKind kind, std::string message) {
  return TransporterError::ObjectStore{StoreError{kind, std::move(message)}};
}

// Unlike store_error, this sets the flag that is_no_answer reads and records the server the
// request went to.
TransporterError store_silence(StoreErrorKind kind, std::string message, std::string server) {
  return TransporterError::ObjectStore{StoreError{kind, std::move(message), true, std::move(server)}};
}

// False for any error that is not an ObjectStore error.
bool is_no_answer(const TransporterError& error) {
  const auto* store = error.as<TransporterError::ObjectStore>();
  return store != nullptr && store->error.no_answer;
}

// Order decides the kind: errno is checked first, then the exact, case-sensitive provider code,
// then the HTTP status. For example, err 0, code "AccessDenied" and status 404 give
// PermissionDenied, while an unknown code with 404 gives NotFound.
StoreErrorKind store_error_kind(int err, long http_status, std::string_view code) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR: return StoreErrorKind::NotFound;
    case EACCES:
    case EPERM: return StoreErrorKind::PermissionDenied;
    case EEXIST: return StoreErrorKind::AlreadyExists;
    default: break;
  }
  struct Code {
    std::string_view name;
    StoreErrorKind kind;
  };
  // The codes of S3 (as sent and as the AWS SDK names them), Azure and Google Cloud.
  static constexpr Code kCodes[] = {
      {"NoSuchKey", StoreErrorKind::NotFound},
      {"NoSuchBucket", StoreErrorKind::NotFound},
      {"NO_SUCH_KEY", StoreErrorKind::NotFound},
      {"NO_SUCH_BUCKET", StoreErrorKind::NotFound},
      {"RESOURCE_NOT_FOUND", StoreErrorKind::NotFound},
      {"BlobNotFound", StoreErrorKind::NotFound},
      {"ContainerNotFound", StoreErrorKind::NotFound},
      {"PathNotFound", StoreErrorKind::NotFound},
      {"FilesystemNotFound", StoreErrorKind::NotFound},
      {"ResourceNotFound", StoreErrorKind::NotFound},
      {"NOT_FOUND", StoreErrorKind::NotFound},
      {"AccessDenied", StoreErrorKind::PermissionDenied},
      {"ACCESS_DENIED", StoreErrorKind::PermissionDenied},
      {"AuthorizationFailure", StoreErrorKind::PermissionDenied},
      {"AuthorizationPermissionMismatch", StoreErrorKind::PermissionDenied},
      {"InsufficientAccountPermissions", StoreErrorKind::PermissionDenied},
      {"PERMISSION_DENIED", StoreErrorKind::PermissionDenied},
      {"InvalidAccessKeyId", StoreErrorKind::Unauthenticated},
      {"INVALID_ACCESS_KEY_ID", StoreErrorKind::Unauthenticated},
      {"SignatureDoesNotMatch", StoreErrorKind::Unauthenticated},
      {"SIGNATURE_DOES_NOT_MATCH", StoreErrorKind::Unauthenticated},
      {"AuthenticationFailed", StoreErrorKind::Unauthenticated},
      {"UNAUTHENTICATED", StoreErrorKind::Unauthenticated},
      {"invalid_grant", StoreErrorKind::Unauthenticated},  // OAuth 2 token endpoints
      {"invalid_client", StoreErrorKind::Unauthenticated},
      {"unauthorized_client", StoreErrorKind::Unauthenticated},
      {"PreconditionFailed", StoreErrorKind::Precondition},
      {"ConditionNotMet", StoreErrorKind::Precondition},
      {"FAILED_PRECONDITION", StoreErrorKind::Precondition},
      {"NotModified", StoreErrorKind::NotModified},
      {"BlobAlreadyExists", StoreErrorKind::AlreadyExists},
      {"ContainerAlreadyExists", StoreErrorKind::AlreadyExists},
      {"PathAlreadyExists", StoreErrorKind::AlreadyExists},
      {"BucketAlreadyExists", StoreErrorKind::AlreadyExists},
      {"ALREADY_EXISTS", StoreErrorKind::AlreadyExists},
      {"NotImplemented", StoreErrorKind::NotImplemented},
      {"NOT_IMPLEMENTED", StoreErrorKind::NotImplemented},
      {"UNIMPLEMENTED", StoreErrorKind::NotImplemented},
  };
  // An empty code matches no entry, so the lookup falls through to the status.
  for (const Code& known : kCodes)
    if (code == known.name) return known.kind;
  switch (http_status) {
    case 304: return StoreErrorKind::NotModified;
    case 401: return StoreErrorKind::Unauthenticated;
    case 403: return StoreErrorKind::PermissionDenied;
    case 404: return StoreErrorKind::NotFound;
    case 412: return StoreErrorKind::Precondition;
    default: return StoreErrorKind::Generic;
  }
}

StoreErrorKind store_error_kind(int err, std::string_view message, const std::vector<std::string>& user_data) {
  // Matching runs on the blanked text, so a bucket or key name that happens to contain a marker or
  // a code cannot steer the result.
  const std::string text = without_user_data(message, user_data);
  // OpenSSL's answer to a plain HTTP server behind an https endpoint: no try
  // will do better.
  if (text.find("SSL routines::wrong version number") != std::string::npos) return StoreErrorKind::NotSupported;
  long status = 0;
  std::string_view code;
  // Only the first provider marker found is parsed, tried in the order AWS, Azure, Google; the
  // Google branch yields a code but never a status.
  if (auto aws = after(text, "AWS Error ")) {
    // A code the SDK has no name for comes as its HTTP status.
    constexpr std::string_view kUnknown = "UNKNOWN (HTTP status ";
    code = word(*aws);
    // "AWS Error UNKNOWN (HTTP status 404) ..." gives code "UNKNOWN", which is not in the table,
    // and status 404, hence NotFound.
    if (aws->starts_with(kUnknown)) status = number(aws->substr(kUnknown.size()));
  } else if (auto azure = after(text, "Azure Error: [")) {
    code = word(*azure);
    // "Azure Error: [BlobNotFound] 404 ..." gives code "BlobNotFound" and status 404.
    if (const std::string_view rest = azure->substr(code.size()); rest.starts_with("] "))
      status = number(rest.substr(2));
  } else if (auto google = after(text, "google::cloud::Status(")) {
    code = word(*google);
  }
  return store_error_kind(err, status, code);
}

std::string provider_message(std::string_view message) {
  if (auto google = after(message, "google::cloud::Status(")) {
    // "CODE: Retry policy exhausted, with a last message of TEXT error_info={... http_status_code=404}})"
    const std::string_view code = word(*google);
    std::string_view text = google->substr(code.size());
    if (text.starts_with(": ")) text.remove_prefix(2);
    long status = 0;
    // The status is read only from the error_info tail, and the text is cut before that tail; e.g.
    // "NOT_FOUND: Retry policy exhausted, with a last message of GetObject() - No such object
    // error_info={... http_status_code=404}})" ends as "HTTP status 404 (NOT_FOUND): No such
    // object".
    if (const std::size_t info = text.find(" error_info="); info != std::string_view::npos) {
      if (auto http = after(text.substr(info), "http_status_code=")) status = number(*http);
      text = text.substr(0, info);
    } else if (text.ends_with(')')) {
      text.remove_suffix(1);
    }
    if (auto last = after(text, "with a last message of ")) text = *last;
    return with_status(status, code, without_function(text));
  }
  if (auto azure = after(message, "Azure Error: [")) {
    // "CODE] 403 TEXT\nmore lines", or "] TEXT" from the transport
    const std::string_view code = word(*azure);
    std::string_view text = azure->substr(code.size());
    if (text.starts_with(']')) text.remove_prefix(1);
    if (text.starts_with(' ')) text.remove_prefix(1);
    const std::string_view digits = word(text);
    long status = 0;
    // A status is taken only when the whole word is digits. "[BlobNotFound] 404 The blob does not
    // exist.\nRequestId:..." gives "HTTP status 404 (BlobNotFound): The blob does not exist.",
    // keeping only the first line.
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
      status = number(digits);
      text.remove_prefix(digits.size());
      if (text.starts_with(' ')) text.remove_prefix(1);
    }
    return with_status(status, code, text.substr(0, text.find('\n')));
  }
  // Messages with neither marker, AWS ones included, are only folded onto one line.
  return one_line(message);
}

// Returns 0 unless a Google status message carries "CURL error [N]"; for "CURL error [6]" the word
// stops at ']' and 6 is returned.
int curl_error_code(std::string_view message, const std::vector<std::string>& user_data) {
  const std::string text = without_user_data(message, user_data);
  auto google = after(text, "google::cloud::Status(");
  if (!google) return 0;
  auto curl = after(*google, "CURL error [");
  return curl ? static_cast<int>(number(word(*curl))) : 0;
}

}  // namespace qv_zederud::ruzezivadev2::io
