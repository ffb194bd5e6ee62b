#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/io/identity.h"
#include "ruzezivadev2/io/object.h"
#include "ruzezivadev2/request/location.h"
#include "ruzezivadev2/request/providers.h"
#include "transporter/streams.h"

// Object stores: a location resolved into a client of its provider and the
// path of one object.
namespace qv_zederud::ruzezivadev2::io {

class Client;

inline constexpr std::size_t kDefaultUploadBuffer = 10 * 1024 * 1024;

// A resolved location: the store's client (shared between copies), the object
// path inside it, the provider and the resolved URI. Cheap to copy; copies may
// be used from several threads at once.
class Store {
 public:
  Store(std::shared_ptr<const Client> client, std::string object_path, request::CloudKind kind, std::string uri);

  request::CloudKind kind() const { return kind_; }
  // "dir/file.csv": no leading or trailing slash; empty for the store's root.
  const std::string& object_path() const { return object_path_; }
  // The URI as resolved (it may carry a query string; see display_uri).
  const std::string& uri() const { return uri_; }
  // The URI with its secrets redacted, for messages, logs and responses.
  std::string display_uri() const;

  // The same store addressing another object; `object_path` is checked like a
  // resolved path ("a/b", no empty, "." or ".." segments).
  Result<Store> with_path(std::string_view object_path) const;

  // Size and last-modified time; a missing object is an ObjectStore NotFound.
  Result<ObjectHead> head() const;
  // The files directly inside `folder` (an object path, "" for the root). A
  // bucket or container that does not exist, and a local folder that does
  // not, fail it (NotFound); a prefix under which nothing is stored gives an
  // empty list.
  Result<std::vector<ObjectMeta>> list(std::string_view folder) const;
  // Before a purge lists `folder`: puts back, each with a warning, the local
  // files that killed purges left hidden there. Nothing for the other stores.
  void restore_dead_purges(std::string_view folder) const;
  Result<std::shared_ptr<arrow::Buffer>> read_all() const;
  Result<std::unique_ptr<transporter::ByteReader>> open_read_stream() const;
  // The path of a local file, which a reader can open in place of a
  // downloaded copy; it fails as open_read_stream() does. Nothing for the
  // other stores.
  Result<std::optional<std::string>> local_file() const;
  // Refuses a target that cannot be written before any work starts: a local
  // target that exists as a device, a FIFO, a socket or a folder (writers
  // and deletes check it again).
  Status check_target() const;
  // One upload of the whole buffer; the object appears only when it succeeded.
  Status write_all(std::shared_ptr<arrow::Buffer> data) const;
  // The same of the bytes of `pieces` one after the other: a local file
  // written from them as they are, an upload joined first.
  Status write_all(const std::vector<std::shared_ptr<arrow::Buffer>>& pieces) const;
  // A writer that uploads in parts of `buffer` bytes. Nothing is published
  // before its shutdown() succeeds; an aborted or dropped writer leaves the
  // previous object (or none) in place.
  Result<std::unique_ptr<transporter::ByteWriter>> open_buffered_writer(
      std::size_t buffer = kDefaultUploadBuffer) const;
  // Deletes the object; with `expected`, only while it is still that version
  // (see Client::remove_version): another version is kept, a Precondition
  // failure.
  Status delete_object(const std::optional<ObjectVersion>& expected = std::nullopt) const;
  // The object's entity tag, where the store has them (S3, Azure), or its
  // generation (GCS); else empty.
  Result<std::string> etag() const;
  // Moves the finished local file `file` into place as this object when that
  // needs no copy (a local store on the same file system): like a completed
  // upload, the object appears whole or not at all. Returns the object's size,
  // or nothing when the file has to be copied instead.
  Result<std::optional<std::uint64_t>> adopt_file(const std::string& file) const;

 private:
  Status names_object(std::string_view op) const;

  std::shared_ptr<const Client> client_;
  std::string object_path_;
  request::CloudKind kind_;
  std::string uri_;
};

// Steps of resolution without any store: the client key of each configuration
// key (friendly keys translated, the kind's own prefixed keys passed on) with
// its value resolved, then the kind's required keys checked.
Result<ClientOptions> client_options(request::CloudKind kind,
                                     const std::vector<std::pair<std::string, std::string>>& configs);

// An object path from its text: one leading and one trailing '/' dropped; empty,
// "." and ".." segments and control characters refused.
Result<std::string> parse_object_path(std::string_view text);

// Turns a location into a store: resolves its URI and values once more, picks
// the provider by scheme, maps and checks the configuration and builds the
// client. Reads or writes no object.
Result<Store> resolve(const request::Location& location);

// The object a location names, however its URI is spelled: two locations with
// equal keys address the same object. For the cloud kinds that is the
// identity of the configured endpoint (see identity.h), the account, the
// bucket or container and the object path; for local files the path with the
// symbolic links of its existing folders followed. Fails as resolve() does;
// builds no client.
struct ObjectKey {
  request::CloudKind kind = request::CloudKind::File;
  std::optional<EndpointIdentity> endpoint;  // none: the provider's own
  std::string account;
  std::string container;
  std::string path;

  // "endpoint account container": the store, in a text that is the same for
  // every spelling of it; empty for local files.
  std::string store() const;
  auto operator<=>(const ObjectKey&) const = default;
};
Result<ObjectKey> object_key(const request::Location& location);

// Object keys whose hosts may reach one server made equal (see merge_aliases),
// for comparing the locations of one run with each other.
void merge_aliases(std::span<ObjectKey*> keys);

// The endpoint of a location as its configuration writes it (empty when it
// names none): the store's text in cursors of earlier releases.
Result<std::string> written_endpoint(const request::Location& location);

// The server that a location's requests go to (see StoreError::server); empty
// for local files. Fails as resolve() does; builds no client.
Result<std::string> server_of(const request::Location& location);

// Releases what the cloud clients hold process-wide. Call once before the
// process exits, after every Store is gone.
void shutdown();

}  // namespace qv_zederud::ruzezivadev2::io
