/*
 * Turns a location, its URI and configuration, into a Store. address_of() resolves and checks the
 * URI, refuses credentials, queries and fragments it must not carry, translates configuration keys
 * to client keys, checks the required ones and derives container, account and object path;
 * resolve() wraps a local or cloud client around that. Store's methods check that an object is
 * named and pass its path to the Client. The same address gives an ObjectKey whose store text
 * tells whether two locations share a store. Helpers name the hidden working files of uploads and
 * purges and recognise them again.
 */
#include "ruzezivadev2/io/store.h"

#include <algorithm>
#include <filesystem>

#include <arrow/buffer.h>
#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/log/log.h"
#include "qv_common/text.h"
#include "ruzezivadev2/io/client.h"
#include "ruzezivadev2/io/store_error.h"
#include "ruzezivadev2/request/resolve.h"
#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

TransporterError missing(request::CloudKind kind, std::string detail) {
  return TransporterError::MissingConfigKeys{std::string(label(kind)), std::move(detail)};
}

// The keys checked are client keys, after translation; in address_of() a URI's SAS token is
// already under azure_storage_sas_token.
Status check_required(request::CloudKind kind, const ClientOptions& options) {
  auto has = [&](const char* key) { return options.count(key) > 0; };
  switch (kind) {
    case request::CloudKind::S3: {
      // Anonymous access needs aws_skip_signature to be exactly "true"; any other value asks for
      // the key pair.
      const auto skip = options.find("aws_skip_signature");
      const bool anonymous = skip != options.end() && skip->second == "true";
      if (!anonymous && !(has("aws_access_key_id") && has("aws_secret_access_key")))
        return missing(kind, "access_key_id + secret_access_key (or anonymous)");
      // S3 also needs a region or an endpoint, whatever the credentials.
      if (!has("aws_region") && !has("aws_endpoint")) return missing(kind, "region or endpoint");
      return {};
    }
    case request::CloudKind::Azure:
      if (!has("azure_storage_account_name")) return missing(kind, "account_name");
      if (!has("azure_storage_account_key") && !has("azure_storage_sas_token"))
        return missing(kind, "account_key or sas_token");
      return {};
    case request::CloudKind::Gcs:
      if (!has("google_service_account_key") && !has("google_service_account"))
        return missing(kind, "service_account_key or service_account");
      return {};
    // A local file needs no configuration.
    case request::CloudKind::File: return {};
  }
  return {};
}

// Space (0x20) counts, as do all bytes below it and DEL; bytes from 0x80 up, as in UTF-8, pass.
bool is_control_or_space(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f;
}

// URL parsing drops tabs and line breaks anywhere and white space at either
// end, which would address another object than the one written: refuse them.
// The URI is shown redacted with those characters escaped.
Status check_uri_characters(const std::string& uri) {
  if (std::none_of(uri.begin(), uri.end(), is_control_or_space)) return {};
  // Redaction comes first, then each offending byte is percent-encoded so the message shows where
  // it was.
  std::string shown;
  for (char c : request::url::redact(uri))
    shown += is_control_or_space(c) ? request::url::percent_encode(std::string_view(&c, 1)) : std::string(1, c);
  return TransporterError::InvalidUri{
      std::move(shown),
      "it contains white space or a control character; write such characters percent-encoded "
      "(a space as %20)"};
}

bool is_sas_token(std::string_view query) {
  // Splits at '&' and looks for a field starting with sig=; the bound start <= size checks the
  // last field too. sv=1&sig=x gives the fields sv=1 and sig=x and true; an empty query gives one
  // empty field and false.
  for (std::size_t start = 0; start <= query.size();) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    if (query.substr(start, end - start).starts_with("sig=")) return true;
    start = end + 1;
  }
  return false;
}

// Only Azure takes a query string, a SAS token; a '?' or '#' anywhere else is
// almost always part of a name or wildcard, which would silently address
// another object.
Status check_no_query(const std::string& uri, const request::url::Url& u, request::CloudKind kind) {
  // A query passes only for Azure and only with a signature field; the refusal shows the URI
  // redacted.
  if (u.query && !(kind == request::CloudKind::Azure && is_sas_token(*u.query)))
    return TransporterError::InvalidUri{
        request::url::redact(uri),
        fmt::format("{} locations take no query string{}; write a '?' in a name or wildcard as %3F", label(kind),
                    kind == request::CloudKind::Azure ? " but a SAS token" : "")};
  // A fragment is refused for every kind.
  if (u.fragment)
    return TransporterError::InvalidUri{
        request::url::redact(uri),
        fmt::format("{} locations take no fragment; write a '#' in a name as %23", label(kind))};
  return {};
}

}  // namespace

// A name must be valid UTF-8 without control bytes; unlike the URI check, a space is allowed. A
// refused name is logged as skipped and gives false.
bool listable_name(std::string_view name, const std::string& folder) {
  if (qv_common::text::is_utf8(name) && std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
      }))
    return true;
  qv_common::log::warn(kLogTarget, "transporter: skipping file with an unusable name {} in {}",
                       qv_common::text::quoted(name), folder);
  return false;
}

// Splits at the last '/': a/b/c gives a/b and c; a name without '/' has an empty parent, as does
// /c.
std::pair<std::string, std::string> split_parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string upload_temp_name(std::string_view name, std::string_view uuid) {
  return qv_common::files::hidden_sibling_name(name, uuid, ".upload");
}

std::string purge_temp_name(std::string_view name, std::string_view uuid) {
  return qv_common::files::hidden_sibling_name(name, uuid, ".purge");
}

bool is_working_name(std::string_view name) {
  // Without .upload the suffix must be .purge. The shortest match is a dot, one name byte, a dot,
  // the 32-character uuid and the suffix, 41 bytes with .purge; the uuid must be lower-case hex
  // and follow a dot.
  const std::string_view suffix = name.ends_with(".upload") ? ".upload" : ".purge";
  constexpr std::size_t kUuid = 32;
  if (name.size() < 1 + 1 + 1 + kUuid + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) return false;
  const std::string_view uuid = name.substr(name.size() - suffix.size() - kUuid, kUuid);
  if (name[name.size() - suffix.size() - kUuid - 1] != '.') return false;
  for (char c : uuid)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> purge_owner(std::string_view hidden) {
  constexpr std::string_view kSuffix = ".purge";
  constexpr std::size_t kAdded = 2 + 32 + kSuffix.size();  // two points, the uuid, the suffix
  if (!hidden.ends_with(kSuffix) || !is_working_name(hidden)) return std::nullopt;
  // hidden_sibling_name cuts a longer name to what fits, then up to three
  // bytes more to end at a character: a name that long may have been cut.
  if (hidden.size() + 3 >= qv_common::files::kNameMax) return std::nullopt;
  // The hidden name is a dot, the name, a dot, the uuid and .purge, so the name starts at 1 and is
  // 40 bytes shorter: a 45-byte hidden name gives a 5-byte name.
  const std::string_view name = hidden.substr(1, hidden.size() - kAdded);
  // Names that address the folder itself or its parent are not returned.
  if (name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

Store::Store(std::shared_ptr<const Client> client, std::string object_path, request::CloudKind kind, std::string uri)
    : client_(std::move(client)), object_path_(std::move(object_path)), kind_(kind), uri_(std::move(uri)) {}

// Shown URIs go through redact().
std::string Store::display_uri() const { return request::url::redact(uri_); }

Result<Store> Store::with_path(std::string_view object_path) const {
  QV_TRY(std::string path, parse_object_path(object_path));
  // The new URI keeps scheme and authority and names the new object.
  std::string prefix = uri_;
  if (auto parsed = request::url::parse(uri_); parsed.ok()) {
    prefix = parsed->scheme + "://";
    // The user-info is kept since abfs and abfss carry the container there; the old path and any
    // query are not carried over.
    if (!parsed->username.empty()) prefix += parsed->username + "@";
    prefix += parsed->authority();
  }
  std::string uri = prefix + "/" + request::url::percent_encode(path, true);
  // The new store shares this store's client.
  return Store(client_, std::move(path), kind_, std::move(uri));
}

Status Store::names_object(std::string_view op) const {
  if (!object_path_.empty()) return {};
  return store_error(StoreErrorKind::InvalidPath,
                     fmt::format("{} failed for {}: the location names no object", op, display_uri()));
}

Result<ObjectHead> Store::head() const {
  QV_TRY_VOID(names_object("head"));
  return client_->head(object_path_);
}

Result<std::vector<ObjectMeta>> Store::list(std::string_view folder) const {
  // The folder is parsed on its own, and an empty one passes as the empty path.
  QV_TRY(std::string path, parse_object_path(folder));
  return client_->list(path);
}

void Store::restore_dead_purges(std::string_view folder) const {
  // A folder that does not parse is ignored, as this returns nothing.
  if (auto path = parse_object_path(folder); path.ok()) client_->restore_dead_purges(*path);
}

Result<std::shared_ptr<arrow::Buffer>> Store::read_all() const {
  QV_TRY_VOID(names_object("read"));
  return client_->read_all(object_path_);
}

Result<std::unique_ptr<transporter::ByteReader>> Store::open_read_stream() const {
  QV_TRY_VOID(names_object("read"));
  return client_->open_read(object_path_);
}

Result<std::optional<std::string>> Store::local_file() const {
  QV_TRY_VOID(names_object("read"));
  return client_->local_path(object_path_);
}

Status Store::check_target() const {
  QV_TRY_VOID(names_object("write"));
  return client_->check_target(object_path_);
}

Status Store::write_all(std::shared_ptr<arrow::Buffer> data) const {
  QV_TRY_VOID(names_object("write"));
  // A null buffer writes an empty object.
  if (!data) return client_->put(object_path_, {});
  return client_->put(object_path_, std::string_view(reinterpret_cast<const char*>(data->data()),
                                                     static_cast<std::size_t>(data->size())));
}

Status Store::write_all(const std::vector<std::shared_ptr<arrow::Buffer>>& pieces) const {
  // None or one piece goes through the single-buffer write.
  if (pieces.size() <= 1) return write_all(pieces.empty() ? nullptr : pieces.front());
  // Cloud kinds join the pieces so the object goes up in one put(); failing to join them is
  // reported as out of memory.
  if (kind_ != request::CloudKind::File) {
    auto joined = arrow::ConcatenateBuffers(pieces);
    if (!joined.ok()) return TransporterError::Io{IoError{IoKind::OutOfMemory, joined.status().ToString()}};
    return write_all(std::move(joined).ValueUnsafe());
  }
  // Local files stream the pieces through a buffered writer, without a joined copy.
  QV_TRY(std::unique_ptr<transporter::ByteWriter> writer, open_buffered_writer());
  for (const auto& piece : pieces)
    QV_TRY_VOID(writer->write(reinterpret_cast<const char*>(piece->data()), static_cast<std::size_t>(piece->size())));
  return writer->shutdown();
}

Result<std::unique_ptr<transporter::ByteWriter>> Store::open_buffered_writer(std::size_t buffer) const {
  QV_TRY_VOID(names_object("write"));
  return client_->open_writer(object_path_, buffer);
}

Result<std::optional<std::uint64_t>> Store::adopt_file(const std::string& file) const {
  QV_TRY_VOID(names_object("write"));
  return client_->adopt_file(file, object_path_);
}

Status Store::delete_object(const std::optional<ObjectVersion>& expected) const {
  QV_TRY_VOID(names_object("delete"));
  // With an expected version the object is removed only while it still matches.
  if (expected) return client_->remove_version(object_path_, *expected);
  return client_->remove(object_path_);
}

Result<std::string> Store::etag() const {
  QV_TRY_VOID(names_object("head"));
  return client_->etag(object_path_);
}

Status Client::remove_version(const std::string& path, const ObjectVersion& expected) const {
  // Size and last-modified time come from a fresh head(); a mismatch keeps the object and reports
  // the version found.
  QV_TRY(ObjectHead now, head(path));
  if (now.size != expected.size || now.last_modified != expected.last_modified)
    return changed(where(path), expected, now.size, qv_common::format_rfc3339(now.last_modified));
  return remove(path);
}

TransporterError changed(const std::string& where, const ObjectVersion& expected, std::uint64_t size,
                         std::string_view version, std::string_view tag) {
  // The expected version is shown by its ETag, prefixed with tag, when it has one, else by its
  // last-modified time in RFC 3339.
  return store_error(StoreErrorKind::Precondition,
                     fmt::format("delete failed for {}: kept, it is not the version copied ({} bytes, {}) but {} "
                                 "bytes, {}",
                                 where, expected.size,
                                 expected.etag.empty() ? qv_common::format_rfc3339(expected.last_modified)
                                                       : fmt::format("{} {}", tag, expected.etag),
                                 size, version));
}

namespace {

// The client key of each configuration key with its value resolved.
Result<ClientOptions> translate_options(request::CloudKind kind,
                                        const std::vector<std::pair<std::string, std::string>>& configs) {
  ClientOptions options;
  const request::Provider& p = provider(kind);
  for (const auto& [key, value] : configs) {
    std::optional<std::string_view> client_key;
    // A configuration key is matched against each provider key's friendly names; an empty key
    // never matches.
    for (const request::ProviderKey& entry : p.keys) {
      if (!key.empty() &&
          std::find(entry.friendly_keys.begin(), entry.friendly_keys.end(), key) != entry.friendly_keys.end()) {
        client_key = entry.client_key;
        break;
      }
    }
    // Failing that, a key with the provider's own prefix is its own client key; anything else is
    // unknown and fails the whole translation.
    if (!client_key && !p.key_prefix.empty() && key.starts_with(p.key_prefix)) client_key = key;
    if (!client_key) return TransporterError::UnknownConfigKey{std::string(label(kind)), key};
    QV_TRY(std::string resolved, request::resolve_value(value));
    // A later config with the same client key replaces an earlier one.
    options[std::string(*client_key)] = std::move(resolved);
  }
  return options;
}

// The SAS token of an Azure URI is the credential of its location: it is used
// in place of an account key, and a sas_token among the configs must be the
// same token.
Status use_uri_sas(const std::string& uri, const std::string& sas, ClientOptions& options) {
  if (auto given = options.find("azure_storage_sas_token"); given != options.end()) {
    // A configured token may start with '?', which is ignored in the comparison.
    const std::string_view token = std::string_view(given->second).substr(given->second.starts_with('?') ? 1 : 0);
    if (token != sas)
      return TransporterError::InvalidUri{
          request::url::redact(uri),
          "its SAS token differs from the sas_token of its configs; give the token in one place only"};
  }
  // The URI's token becomes the only credential: any account key is dropped.
  options.erase("azure_storage_account_key");
  options["azure_storage_sas_token"] = sas;
  return {};
}

}  // namespace

Result<ClientOptions> client_options(request::CloudKind kind,
                                     const std::vector<std::pair<std::string, std::string>>& configs) {
  // This sees no URI, so no SAS token from one counts towards the required keys.
  QV_TRY(ClientOptions options, translate_options(kind, configs));
  QV_TRY_VOID(check_required(kind, options));
  return options;
}

Result<std::string> parse_object_path(std::string_view text) {
  std::string_view rest = text;
  // One leading and one trailing '/' are stripped: /a/b/ gives a/b and / the empty path, which
  // names no object; // leaves an empty segment and fails, as does a//b.
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return std::string();
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (!qv_common::text::is_utf8(rest))
    return TransporterError::ObjectStorePath{
        fmt::format("path '{}' is not valid UTF-8", request::url::percent_encode(text, true))};
  std::string_view segments = rest;
  for (;;) {
    const std::size_t slash = segments.find('/');
    const std::string_view segment = segments.substr(0, slash);
    if (segment.empty())
      return TransporterError::ObjectStorePath{fmt::format("path '{}' contains an empty segment", text)};
    if (segment == "." || segment == "..")
      return TransporterError::ObjectStorePath{
          fmt::format("path '{}' contains the segment '{}', which is not allowed", text, segment)};
    // Only control bytes are refused in a segment; a space is allowed.
    for (char c : segment) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f)
        return TransporterError::ObjectStorePath{
            fmt::format("path '{}' contains a control character", request::url::percent_encode(text, true))};
    }
    if (slash == std::string_view::npos) break;
    segments = segments.substr(slash + 1);
  }
  return std::string(rest);
}

namespace {

// What a location names, read from its URI and configuration alone.
struct Address {
  std::string uri;  // after "env:"/"val:" resolution
  request::CloudKind kind = request::CloudKind::File;
  CloudTarget cloud;  // for the cloud kinds
  ClientOptions options;
  std::string path_text;
  // Empty when the location names no object.
  std::string object_path;
};

Result<Address> address_of(const request::Location& location) {
  Address a;
  QV_TRY(a.uri, request::resolve_value(location.uri));
  const std::string& uri = a.uri;
  // Checked on the resolved text before parsing, which would drop these characters.
  QV_TRY_VOID(check_uri_characters(uri));
  auto parsed = request::url::parse(uri);
  if (!parsed.ok()) return TransporterError::InvalidUri{request::url::redact(uri), parsed.error()};
  const request::url::Url& u = *parsed;

  // The scheme alone picks the provider and so the kind.
  const request::Provider* found = request::provider_of_scheme(u.scheme);
  if (!found) return TransporterError::UnsupportedScheme{u.scheme};
  a.kind = found->kind;

  // Credentials belong in the configuration, never in the URI where they would
  // be logged and echoed; abfs(s) alone use the user-info for the container.
  const bool container_in_userinfo = u.scheme == "abfs" || u.scheme == "abfss";
  if (u.password || (!u.username.empty() && !container_in_userinfo))
    return TransporterError::InvalidUri{
        request::url::redact(uri),
        "credentials in the URI's user-info are not accepted; give them as configuration keys"};
  QV_TRY_VOID(check_no_query(uri, u, a.kind));

  // Options are translated before the URI's SAS token is merged, so use_uri_sas() finds a
  // configured token under its client key, and check_required() then counts the URI's token.
  QV_TRY(a.options, translate_options(a.kind, location.configs));
  if (u.query) QV_TRY_VOID(use_uri_sas(uri, *u.query, a.options));  // only Azure gets here with one
  QV_TRY_VOID(check_required(a.kind, a.options));

  if (a.kind == request::CloudKind::File) {
    if (!u.host.empty())
      return store_error(StoreErrorKind::Generic,
                         fmt::format("file URL with host '{}' is not supported; use file:///path", u.host));
  } else {
    a.cloud.kind = a.kind;
    a.cloud.container = request::url::percent_decode(u.host);
    if (container_in_userinfo && !u.username.empty()) {
      a.cloud.container = request::url::percent_decode(u.username);
      const std::string host = request::url::percent_decode(u.host);
      const std::size_t dot = host.find('.');
      // A host without a dot, or starting with one, leaves the account unset.
      if (dot != std::string::npos && dot > 0) a.cloud.account = host.substr(0, dot);
    }
  }

  // The path is percent-decoded before its checks, so an encoded '/' becomes a separator.
  const std::string decoded = request::url::percent_decode(u.path);
  a.path_text = decoded.starts_with('/') ? decoded.substr(1) : decoded;
  QV_TRY(a.object_path, parse_object_path(a.path_text));
  return a;
}

}  // namespace

Result<Store> resolve(const request::Location& location) {
  QV_TRY(Address a, address_of(location));
  std::shared_ptr<const Client> client;
  if (a.kind == request::CloudKind::File) {
    client = make_local_client();
  } else {
    QV_TRY(client, make_cloud_client(a.cloud, a.options));
  }
  // The debug record is built only when a sink exists.
  if (qv_common::log::has_sink()) {
    qv_common::log::emit(qv_common::log::Level::Debug, kLogTarget, "zederud.ruzezivadev2: resolved store path",
                         {{"uri", request::url::redact(a.uri)}, {"path", a.path_text}, {"object_path", a.object_path}});
  }
  return Store(std::move(client), std::move(a.object_path), a.kind, std::move(a.uri));
}

// The first option whose client key ends in endpoint, in the options' iteration order; null when
// none.
const std::string* endpoint_option(const ClientOptions& options) {
  for (const auto& [key, value] : options)
    if (key.ends_with("endpoint")) return &value;
  return nullptr;
}

std::string ObjectKey::store() const {
  // Keys with equal store text share a store: the endpoint's text, account and container joined by
  // spaces; local files all give the empty text.
  if (kind == request::CloudKind::File) return std::string();
  return fmt::format("{} {} {}", endpoint ? endpoint->text() : "", account, container);
}

Result<ObjectKey> object_key(const request::Location& location) {
  QV_TRY(Address a, address_of(location));
  if (a.kind == request::CloudKind::File) {
    std::error_code ec;
    // The path is made canonical as far as it exists, so two spellings of one file compare equal;
    // on error the plain path is used.
    std::filesystem::path path = std::filesystem::weakly_canonical("/" + a.object_path, ec);
    if (ec) path = "/" + a.object_path;
    return ObjectKey{a.kind, std::nullopt, "", "", path.string()};
  }
  // The same bucket behind another endpoint is another store.
  std::optional<EndpointIdentity> endpoint;
  if (const std::string* text = endpoint_option(a.options)) {
    endpoint = endpoint_identity(*text);
    // resolve() refuses what is no URL; this key never builds a client
    if (!endpoint) endpoint = EndpointIdentity{"", *text, 0, ""};
  }
  return ObjectKey{a.kind, std::move(endpoint), a.cloud.account.value_or(""), a.cloud.container,
                   std::move(a.object_path)};
}

void merge_aliases(std::span<ObjectKey*> keys) {
  // Only keys with an endpoint take part; pointers into the keys are passed, so what the overload
  // changes lands in the keys.
  std::vector<EndpointIdentity*> endpoints;
  for (ObjectKey* key : keys)
    if (key->endpoint) endpoints.push_back(&*key->endpoint);
  merge_aliases(endpoints);
}

Result<std::string> written_endpoint(const request::Location& location) {
  QV_TRY(Address a, address_of(location));
  const std::string* text = endpoint_option(a.options);
  // The endpoint as configured, not parsed; empty when none is set.
  return text ? *text : std::string();
}

Result<std::string> server_of(const request::Location& location) {
  QV_TRY(Address a, address_of(location));
  // A local file has no server.
  if (a.kind == request::CloudKind::File) return std::string();
  return server_of(a.cloud, a.options);
}

void shutdown() { shutdown_cloud(); }

}  // namespace qv_zederud::ruzezivadev2::io
