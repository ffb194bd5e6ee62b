#pragma once
// The store clients behind io::Store: one for local files, one over Arrow's
// cloud filesystems. Internal to the io module (and its tests).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/io/object.h"
#include "ruzezivadev2/request/providers.h"
#include "transporter/streams.h"

namespace qv_zederud::ruzezivadev2::io {

// The target of the store layer's log events.
inline constexpr std::string_view kLogTarget = "qv_zederud::ruzezivadev2::io";

// Operations on object paths ("dir/file.csv") of one store.
class Client {
 public:
  virtual ~Client() = default;
  // The location of `path` for messages: "s3://bucket/dir/file.csv", "/tmp/x.csv".
  virtual std::string where(const std::string& path) const = 0;
  virtual Result<ObjectHead> head(const std::string& path) const = 0;
  virtual Result<std::vector<ObjectMeta>> list(const std::string& folder) const = 0;
  virtual Result<std::shared_ptr<arrow::Buffer>> read_all(const std::string& path) const = 0;
  virtual Result<std::unique_ptr<transporter::ByteReader>> open_read(const std::string& path) const = 0;
  // The path of a local file that can be read in place, checked as open_read()
  // checks it; nothing for the other stores.
  virtual Result<std::optional<std::string>> local_path(const std::string& /*path*/) const {
    return std::optional<std::string>();
  }
  // Whether `path` may be written as a target, checked before any work: a
  // local target that exists must be a regular file. Nothing to check elsewhere.
  virtual Status check_target(const std::string& /*path*/) const { return {}; }
  virtual Result<std::unique_ptr<transporter::ByteWriter>> open_writer(const std::string& path,
                                                                       std::size_t buffer) const = 0;
  // The whole object in one upload; by default through a writer whose buffer
  // holds it all.
  virtual Status put(const std::string& path, std::string_view data) const {
    QV_TRY(std::unique_ptr<transporter::ByteWriter> writer, open_writer(path, data.size()));
    if (!data.empty()) QV_TRY_VOID(writer->write(data.data(), data.size()));
    return writer->shutdown();
  }
  virtual Status remove(const std::string& path) const = 0;
  // The object's entity tag, read by a request of its own (GCS: its
  // generation, which serves as one); empty where the store has none (the
  // local disk).
  virtual Result<std::string> etag(const std::string& /*path*/) const { return std::string(); }
  // Removes the object only while it is still the version `expected`: its
  // entity tag when one is given, else its size and time. Another version is
  // kept and reported as a Precondition failure. By default the object is
  // looked at and then removed.
  virtual Status remove_version(const std::string& path, const ObjectVersion& expected) const;
  // Puts back the files that purges ended before their end (killed) left
  // hidden in `folder`; nothing where a purge leaves no such file.
  virtual void restore_dead_purges(const std::string& /*folder*/) const {}
  // Publishes the finished local file `file` as the object at `path` by moving
  // it, when the store can do that without copying: the published size, or
  // nothing (and `file` untouched) when it cannot.
  virtual Result<std::optional<std::uint64_t>> adopt_file(const std::string& /*file*/,
                                                          const std::string& /*path*/) const {
    return std::optional<std::uint64_t>();
  }
};

// The Precondition failure of a delete that found another version than
// `expected`: `size` bytes and `version` (a time, an ETag or a generation)
// now. `tag` names the expected version's tag.
TransporterError changed(const std::string& where, const ObjectVersion& expected, std::uint64_t size,
                         std::string_view version, std::string_view tag = "ETag");

// What the URL says about a cloud store.
struct CloudTarget {
  request::CloudKind kind = request::CloudKind::S3;
  std::string container;               // bucket or container
  std::optional<std::string> account;  // an Azure account named by the URL's host
};

std::shared_ptr<const Client> make_local_client();
Result<std::shared_ptr<const Client>> make_cloud_client(const CloudTarget& target, const ClientOptions& options);
void shutdown_cloud();

// The server that a cloud store's requests go to, the same text for every
// spelling of it: the endpoint's scheme, host and port (see
// endpoint_identity), or the provider's own host.
std::string server_of(const CloudTarget& target, const ClientOptions& options);

// The value of the location's endpoint key (s3_endpoint, ...), when it has one.
const std::string* endpoint_option(const ClientOptions& options);

// Names of the hidden working siblings of an object: ".{name}.{uuid}.upload"
// for the temporary object that an upload writes before it publishes,
// ".{name}.{uuid}.purge" for a local file that a purge has taken out of its
// name to check it; `name` shortened where the whole would not fit a file
// name. Listings leave them out.
std::string upload_temp_name(std::string_view name, std::string_view uuid);
std::string purge_temp_name(std::string_view name, std::string_view uuid);
bool is_working_name(std::string_view name);
// The name whose purge made the hidden name `hidden`, when `hidden` is one and
// tells it exactly: nothing for a name that may have been shortened, or that
// names no file.
std::optional<std::string> purge_owner(std::string_view hidden);

// Whether a listed name can be addressed again: an object path refuses text
// that is not UTF-8 and control characters. Listings leave the others out with
// a warning naming `folder` and the name, escaped, so that one odd name blocks
// no run.
bool listable_name(std::string_view name, const std::string& folder);

// "dir/file.csv" -> {"dir", "file.csv"}; "file.csv" -> {"", "file.csv"}.
std::pair<std::string, std::string> split_parent(const std::string& path);

}  // namespace qv_zederud::ruzezivadev2::io
