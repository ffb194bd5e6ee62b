// The client of S3, Azure and Google Cloud Storage over Arrow's filesystems,
// with reads, writes and deletes of objects on all three through requests of
// our own.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <map>
#include <mutex>

#include <arrow/buffer.h>
#include <arrow/buffer_builder.h>
#include <arrow/filesystem/filesystem.h>
#include <arrow/util/io_util.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qv_common/datetime.h"
#include "qv_common/log/log.h"
#include "qv_common/uuid.h"
#include "ruzezivadev2/io/cloud.h"
#include "ruzezivadev2/io/gcs_http.h"
#include "ruzezivadev2/io/identity.h"
#include "ruzezivadev2/io/signed_upload.h"
#include "ruzezivadev2/io/store_error.h"
#include "ruzezivadev2/request/providers.h"
#include "ruzezivadev2/request/url.h"
#include "transporter/retry.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

using transporter::ByteReader;
using transporter::ByteWriter;

constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";

std::once_flag filesystems_once;

void ensure_filesystems() {
  std::call_once(filesystems_once, [] {
    arrow::fs::FileSystemGlobalOptions options;
    if (::access(kCaBundle, R_OK) == 0) options.tls_ca_file_path = kCaBundle;
    if (auto status = arrow::fs::Initialize(options); !status.ok())
      qv_common::log::warn(kLogTarget, "transporter: filesystem initialisation: {}", status.ToString());
  });
}

class CloudClient;

// Deletes the hidden sibling `temp` of an upload: what may be left of it when
// the delete failed, or nothing (also when there was nothing to delete).
std::optional<std::string> remove_upload_object(const CloudClient& client, const std::string& temp);

// Adds `more` to the message of a store error.
void append(TransporterError& error, std::string_view more) {
  if (auto* store = std::get_if<TransporterError::ObjectStore>(&error.variant))
    store->error.message += fmt::format("; {}", more);
}

// The body of one signed GET, streamed.
class SignedReader final : public ByteReader {
 public:
  SignedReader(std::shared_ptr<const CloudClient> client, std::unique_ptr<HttpBodyReader> body, std::string path)
      : client_(std::move(client)), body_(std::move(body)), path_(std::move(path)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  std::shared_ptr<const CloudClient> client_;
  std::unique_ptr<HttpBodyReader> body_;
  std::string path_;
};

// Uploads to GCS: the bytes go to a hidden sibling, which the store's own copy
// publishes at the target once it is complete (a sibling appears whole, but a
// target must not appear from a failed run); the sibling is deleted in every
// case where it may exist, and a failure names it when it could not be deleted.
class GcsWriter final : public ByteWriter {
 public:
  GcsWriter(std::shared_ptr<const CloudClient> client, std::unique_ptr<ByteWriter> upload,
            std::shared_ptr<const std::atomic<bool>> may_exist, std::string target, std::string temp)
      : client_(std::move(client)),
        upload_(std::move(upload)),
        may_exist_(std::move(may_exist)),
        target_(std::move(target)),
        temp_(std::move(temp)) {}
  ~GcsWriter() override { abort(); }

  Status write(const char* data, std::size_t size) override { return upload_->write(data, size); }
  Status flush() override { return upload_->flush(); }
  Status shutdown() override;
  // Before shutdown no sibling exists: its upload is only dropped.
  void abort() override { upload_->abort(); }

 private:
  Status publish();

  std::shared_ptr<const CloudClient> client_;
  std::unique_ptr<ByteWriter> upload_;
  std::shared_ptr<const std::atomic<bool>> may_exist_;  // whether the sibling may have been made
  std::string target_;
  std::string temp_;
  bool shut_ = false;
};

class CloudClient final : public Client, public std::enable_shared_from_this<CloudClient> {
 public:
  CloudClient(request::CloudKind kind, std::string container, std::string server, CloudBackend backend,
              std::vector<std::string> secrets)
      : kind_(kind),
        container_(std::move(container)),
        server_(std::move(server)),
        fs_(std::move(backend.fs)),
        signer_(std::move(backend.signer)),
        secrets_(std::move(secrets)) {}

  std::string arrow_path(const std::string& path) const { return path.empty() ? container_ : container_ + "/" + path; }

  std::string where(const std::string& path) const override {
    return fmt::format("{}://{}/{}", provider(kind_).message_scheme, container_, path);
  }

  TransporterError error(std::string_view op, const std::string& path, const arrow::Status& status) const {
    // Azure's and Google's clients give several lines of their own around the provider's message.
    const std::string text = kind_ == request::CloudKind::S3 ? status.ToString() : provider_message(status.message());
    // Only the GCS client's transport failures carry libcurl's code.
    const HttpFailure failure{0, "", text,
                              silence_of_curl_error(curl_error_code(status.message(), {path, container_}))};
    if (failure.silence != HttpFailure::Silence::None) return error(op, path, failure);
    return store_error(kind_from_status(status, {path, container_}),
                       fmt::format("{} failed for {}: {}", op, where(path), request::url::scrub(text, secrets_)));
  }

  TransporterError error(std::string_view op, const std::string& path, const HttpFailure& failure) const {
    std::string message =
        fmt::format("{} failed for {}: {}", op, where(path), request::url::scrub(failure.text, secrets_));
    switch (failure.silence) {
      // A name that does not resolve will not resolve on the next attempt either.
      case HttpFailure::Silence::UnknownHost:
        return store_silence(StoreErrorKind::UnknownHost, std::move(message), server_);
      // No answer at all is a transport failure: of the generic, transient kind.
      case HttpFailure::Silence::NoAnswer: return store_silence(StoreErrorKind::Generic, std::move(message), server_);
      case HttpFailure::Silence::None: break;
    }
    const StoreErrorKind kind = failure.hopeless      ? StoreErrorKind::NotSupported
                                : failure.status == 0 ? StoreErrorKind::Generic
                                                      : store_error_kind(0, failure.status, failure.code);
    return store_error(kind, std::move(message));
  }

  // The Azure and Google clients report some failures by exceptions, which
  // Arrow lets through: none may leave the store client.
  template <class F>
  auto guarded(std::string_view op, const std::string& path, F&& f) const -> decltype(f()) {
    try {
      return f();
    } catch (const std::exception& e) {
      return unexpected(op, path, e.what());
    } catch (...) {
      return unexpected(op, path, "unknown exception");
    }
  }

  TransporterError unexpected(std::string_view op, const std::string& path, std::string_view what) const {
    return store_error(StoreErrorKind::Generic,
                       fmt::format("{} failed for {}: the {} client failed: {}", op, where(path), label(kind_),
                                   request::url::scrub(what, secrets_)));
  }

  arrow::fs::FileSystem& fs() const { return *fs_; }

  Result<ObjectHead> head(const std::string& path) const override {
    return guarded("head", path, [&] { return head_of(path, "head"); });
  }

  // Azure's and GCS's heads and whole reads are requests of our own too,
  // bounded as our transfers are, where the clients' own timeouts and retries
  // would wait for minutes on a store that went silent.
  bool signs_reads() const { return kind_ != request::CloudKind::S3; }
  // S3's and Azure's whole uploads are one PUT of ours, and a delete there
  // looks at the object first (S3 answers the delete of a missing one with
  // success); GCS uploads through a sibling that a copy publishes.
  bool signs_writes() const { return kind_ != request::CloudKind::Gcs; }

  // The GET of an object's bytes.
  RequestSpec download(const std::string& path) const {
    RequestSpec spec{"GET", path, {}, {}, 0};
    if (kind_ == request::CloudKind::Gcs) spec.query.emplace_back("alt", "media");  // not its metadata
    return spec;
  }

  Result<ObjectHead> head_of(const std::string& path, std::string_view op) const {
    if (signs_reads()) return kind_ == request::CloudKind::Gcs ? gcs_head(path, op) : signed_head(path, op);
    auto info = fs_->GetFileInfo(arrow_path(path));
    if (!info.ok()) return error(op, path, info.status());
    if (info->type() != arrow::fs::FileType::File)
      return store_error(StoreErrorKind::NotFound, fmt::format("{} failed for {}: object not found", op, where(path)));
    return ObjectHead{static_cast<std::uint64_t>(std::max<std::int64_t>(info->size(), 0)), utc(info->mtime())};
  }

  Result<ObjectHead> signed_head(const std::string& path, std::string_view op) const {
    auto sent = send(signer_->request("HEAD", container_, path, std::time(nullptr)));
    // A folder of an Azure account with a hierarchical namespace is a blob too.
    if ((!sent.ok() && sent.error().status == 404) || (sent.ok() && sent->header("x-ms-meta-hdi_isfolder") == "true"))
      return store_error(StoreErrorKind::NotFound, fmt::format("{} failed for {}: object not found", op, where(path)));
    if (!sent.ok()) return error(op, path, sent.error());
    const std::string_view length = sent->header("content-length");
    std::uint64_t size = 0;
    std::from_chars(length.data(), length.data() + length.size(), size);
    return ObjectHead{size, http_time(sent->header("last-modified"))};
  }

  // GCS has no HEAD: the object's metadata, of which only the size, time and
  // generation are asked for (an emulator may send all of it). The time is
  // that of the object's creation, as listings give it: an object's bytes
  // never change, and its "updated" time moves with its metadata too.
  Result<ObjectHead> gcs_head(const std::string& path, std::string_view op) const {
    QV_TRY(GcsObject object, gcs_object(path, op));
    return object.head;
  }

  struct GcsObject {
    ObjectHead head;
    std::string generation;  // the version of the object's bytes
  };

  Result<GcsObject> gcs_object(const std::string& path, std::string_view op) const {
    constexpr std::size_t kMetadataBytes = 256 * 1024;
    auto sent =
        send(signer_->request(container_, RequestSpec{"GET", path, {{"fields", "size,timeCreated,generation"}}, {}, 0},
                              std::time(nullptr)),
             {}, kMetadataBytes);
    if (!sent.ok() && sent.error().status == 404)
      return store_error(StoreErrorKind::NotFound, fmt::format("{} failed for {}: object not found", op, where(path)));
    if (!sent.ok()) return error(op, path, sent.error());
    const nlohmann::json metadata = nlohmann::json::parse(sent->body, nullptr, false);
    auto text = [&](const char* key) -> std::string {
      if (!metadata.is_object() || !metadata.contains(key)) return {};
      if (metadata[key].is_string()) return metadata[key].get<std::string>();
      return metadata[key].is_number_unsigned() ? std::to_string(metadata[key].get<std::uint64_t>()) : std::string();
    };
    const std::string digits = text("size");
    GcsObject object{{}, text("generation")};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), object.head.size);
    auto time = qv_common::parse_rfc3339(text("timeCreated"));
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || !time.ok() ||
        object.generation.empty())
      return store_error(StoreErrorKind::Generic,
                         fmt::format("{} failed for {}: the store's answer lacks the object's size, time or generation",
                                     op, where(path)));
    object.head.last_modified = time.value();
    return object;
  }

  Result<std::vector<ObjectMeta>> list(const std::string& folder) const override {
    return guarded("list", folder, [&] { return list_of(folder); });
  }

  Result<std::vector<ObjectMeta>> list_of(const std::string& folder) const {
    arrow::fs::FileSelector selector;
    selector.base_dir = arrow_path(folder);
    selector.recursive = false;
    selector.allow_not_found = true;
    auto infos = fs_->GetFileInfo(selector);
    if (!infos.ok()) return error("list", folder, infos.status());
    if (infos->empty()) QV_TRY_VOID(check_container("list", folder));
    std::vector<ObjectMeta> out;
    for (const auto& info : *infos) {
      if (info.type() != arrow::fs::FileType::File) continue;
      const std::string name = info.base_name();
      if (is_working_name(name) || !listable_name(name, where(folder))) continue;
      out.push_back(ObjectMeta{folder.empty() ? name : folder + "/" + name, utc(info.mtime()),
                               static_cast<std::uint64_t>(std::max<std::int64_t>(info.size(), 0))});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.location < b.location; });
    return out;
  }

  // A listing of a bucket or container that does not exist comes back
  // empty, as an empty folder's does: the store is asked whether it exists. A
  // store that cannot tell (a key without the right to look) leaves it empty.
  Status check_container(std::string_view op, const std::string& folder) const {
    auto info = fs_->GetFileInfo(container_);
    if (!info.ok() || info->type() != arrow::fs::FileType::NotFound) return {};
    return store_error(StoreErrorKind::NotFound,
                       fmt::format("{} failed for {}: the {} '{}' does not exist", op, where(folder),
                                   kind_ == request::CloudKind::Azure ? "container" : "bucket", container_));
  }

  Result<std::shared_ptr<arrow::Buffer>> read_all(const std::string& path) const override {
    return guarded("read", path, [&] { return read_whole(path); });
  }

  Result<std::shared_ptr<arrow::Buffer>> read_whole(const std::string& path) const {
    if (signs_reads()) return signed_read_whole(path);
    auto file = fs_->OpenInputFile(arrow_path(path));
    if (!file.ok()) return error("read", path, file.status());
    auto size = (*file)->GetSize();
    if (!size.ok()) return error("read", path, size.status());
    if (*size == 0) return std::make_shared<arrow::Buffer>(nullptr, 0);  // some stores refuse an empty range
    auto data = (*file)->ReadAt(0, *size);
    if (!data.ok()) return error("read", path, data.status());
    if ((*data)->size() != *size)
      return store_error(StoreErrorKind::Generic,
                         fmt::format("read failed for {}: got {} of {} bytes", where(path), (*data)->size(), *size));
    return std::move(*data);
  }

  Result<std::shared_ptr<arrow::Buffer>> signed_read_whole(const std::string& path) const {
    auto body = HttpBodyReader::start(signer_->request(container_, download(path), std::time(nullptr)));
    arrow::BufferBuilder data;
    for (;;) {
      if (auto reserved = data.Reserve(HttpBodyReader::kBuffer); !reserved.ok()) return error("read", path, reserved);
      auto n = body->read(reinterpret_cast<char*>(data.mutable_data()) + data.length(), HttpBodyReader::kBuffer);
      if (!n.ok()) return error("read", path, n.error());
      if (*n == 0) break;
      data.UnsafeAdvance(static_cast<std::int64_t>(*n));
    }
    std::shared_ptr<arrow::Buffer> out;
    if (auto done = data.Finish(&out); !done.ok()) return error("read", path, done);
    return out;
  }

  Result<std::unique_ptr<ByteReader>> open_read(const std::string& path) const override {
    // One GET streamed as it is consumed, where Arrow would issue a ranged GET
    // per read (S3, Azure) or wait for minutes on a silent store (GCS).
    return guarded("read", path, [&]() -> Result<std::unique_ptr<ByteReader>> {
      auto body = HttpBodyReader::start(signer_->request(container_, download(path), std::time(nullptr)));
      return std::unique_ptr<ByteReader>(std::make_unique<SignedReader>(shared_from_this(), std::move(body), path));
    });
  }

  Result<std::unique_ptr<ByteWriter>> open_writer(const std::string& path, std::size_t buffer) const override {
    return guarded("write", path, [&] { return writer_of(path, buffer); });
  }

  std::unique_ptr<PartProtocol> upload_protocol(const std::string& path) const {
    return kind_ == request::CloudKind::S3 ? make_s3_parts(signer_, container_, path)
                                           : make_azure_blocks(signer_, container_, path);
  }

  Result<std::unique_ptr<ByteWriter>> writer_of(const std::string& path, std::size_t buffer) const {
    auto self = shared_from_this();
    // Failures name the target, the object the caller knows.
    auto upload_to = [&](std::unique_ptr<PartProtocol> protocol) {
      return make_part_writer(std::move(protocol), buffer, [self, path](std::string_view op, const HttpFailure& f) {
        return self->error(op, path, f);
      });
    };
    if (kind_ != request::CloudKind::Gcs) return upload_to(upload_protocol(path));
    const auto [parent, name] = split_parent(path);
    const std::string temp_name = upload_temp_name(name, qv_common::uuid::new_v4_hex());
    const std::string temp = parent.empty() ? temp_name : parent + "/" + temp_name;
    auto may_exist = std::make_shared<std::atomic<bool>>(false);
    return std::unique_ptr<ByteWriter>(std::make_unique<GcsWriter>(
        self, upload_to(make_gcs_upload(signer_, container_, temp, may_exist)), may_exist, path, temp));
  }

  // The store's copy of the uploaded `temp` onto `path`.
  Status publish(const std::string& temp, const std::string& path) const {
    auto copied = gcs_copy(*signer_, container_, temp, path);
    if (!copied.ok()) return error("write", path, copied.error());
    return {};
  }

  Status put(const std::string& path, std::string_view data) const override {
    if (!signs_writes()) return Client::put(path, data);
    return guarded("write", path, [&]() -> Status {
      auto put = upload_protocol(path)->put_whole(data);
      if (!put.ok()) return error("write", path, put.error());
      return {};
    });
  }

  Status remove(const std::string& path) const override {
    return guarded("delete", path, [&]() -> Status {
      // S3 answers the delete of a missing object with success: look first
      // (GCS answers 404).
      if (signs_writes()) {
        auto looked = look_before_delete(path);
        // Azure answers a HEAD without a body, its code alone: a missing blob's
        // delete is sent all the same, for the store's message.
        if (!looked.ok() && !(kind_ == request::CloudKind::Azure && looked.error().status == 404))
          return error("delete", path, looked.error());
        if (looked.ok() && looked->header("x-ms-meta-hdi_isfolder") == "true") return folder_blob(path);
      }
      return delete_object(path);
    });
  }

  // S3 and Azure: the object's entity tag is compared before the delete and
  // sent with it (If-Match), so that a version written in between is kept.
  // Without one the version is not known well enough: their times are whole
  // seconds, and an overwrite within the second keeps its size.
  Status remove_version(const std::string& path, const ObjectVersion& expected) const override {
    if (kind_ == request::CloudKind::Gcs)
      return guarded("delete", path, [&] { return gcs_remove_version(path, expected); });
    if (expected.etag.empty())
      return store_error(
          StoreErrorKind::Precondition,
          fmt::format("delete failed for {}: kept, the version copied is known without its ETag", where(path)));
    return guarded("delete", path, [&]() -> Status {
      auto looked = look_before_delete(path);
      if (!looked.ok()) return error("delete", path, looked.error());
      if (looked->header("x-ms-meta-hdi_isfolder") == "true") return folder_blob(path);
      const HttpReply& found = *looked;
      const std::string_view length = found.header("content-length");
      if (found.etag != expected.etag || length != std::to_string(expected.size)) {
        std::uint64_t size = 0;
        std::from_chars(length.data(), length.data() + length.size(), size);
        return changed(where(path), expected, size, "ETag " + found.etag);
      }
      return delete_object(path, expected.etag);
    });
  }

  // GCS: the generation (recorded in the place of an entity tag) names the
  // version deleted and is the delete's precondition (ifGenerationMatch), so
  // a version written in between is kept. A version recorded without one has
  // its size and time checked against the object's, whose generation the
  // delete then names.
  Status gcs_remove_version(const std::string& path, const ObjectVersion& expected) const {
    std::string generation = expected.etag;
    if (generation.empty()) {
      QV_TRY(GcsObject now, gcs_object(path, "delete"));
      if (now.head.size != expected.size || now.head.last_modified != expected.last_modified)
        return changed(where(path), expected, now.head.size, qv_common::format_rfc3339(now.head.last_modified),
                       "generation");
      generation = now.generation;
    }
    auto sent = send(signer_->request(
        container_, RequestSpec{"DELETE", path, {{"generation", generation}, {"ifGenerationMatch", generation}}, {}, 0},
        std::time(nullptr)));
    if (sent.ok()) return {};
    if (sent.error().status != 404 && sent.error().status != 412) return error("delete", path, sent.error());
    // the object is gone, or another generation holds its name
    QV_TRY(GcsObject now, gcs_object(path, "delete"));
    return changed(where(path), expected, now.head.size, "generation " + now.generation, "generation");
  }

  // The entity tag of S3 and Azure; GCS's generation, which serves as one.
  Result<std::string> etag(const std::string& path) const override {
    if (kind_ == request::CloudKind::Gcs)
      return guarded("head", path, [&]() -> Result<std::string> {
        QV_TRY(GcsObject object, gcs_object(path, "head"));
        return object.generation;
      });
    return guarded("head", path, [&]() -> Result<std::string> {
      auto sent = send(signer_->request("HEAD", container_, path, std::time(nullptr)));
      if (!sent.ok()) return error("head", path, sent.error());
      return sent->etag;
    });
  }

  HttpResult<HttpReply> look_before_delete(const std::string& path) const {
    return send(signer_->request("HEAD", container_, path, std::time(nullptr)));
  }

  // A folder of an Azure account with a hierarchical namespace is a blob too.
  TransporterError folder_blob(const std::string& path) const {
    return store_error(StoreErrorKind::NotFound, fmt::format("delete failed for {}: object not found", where(path)));
  }

  Status delete_object(const std::string& path, const std::string& if_match = {}) const {
    auto sent =
        send(signer_->request(container_, RequestSpec{"DELETE", path, {}, {}, 0, if_match}, std::time(nullptr)));
    if (!sent.ok()) return error("delete", path, sent.error());
    return {};
  }

 private:
  // "Sun, 13 Dec 2026 12:00:00 GMT"; the epoch when unreadable.
  static qv_common::UtcTime http_time(std::string_view text) {
    std::tm tm{};
    const std::string value(text);
    if (::strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm) == nullptr) return {};
    const std::time_t seconds = ::timegm(&tm);
    return seconds < 0 ? qv_common::UtcTime{}
                       : qv_common::UtcTime::from_unix_nanos(std::int64_t{seconds} * 1'000'000'000);
  }

  static qv_common::UtcTime utc(arrow::fs::TimePoint time) {
    const std::int64_t nanos = time.time_since_epoch().count();
    return nanos < 0 ? qv_common::UtcTime{} : qv_common::UtcTime::from_unix_nanos(nanos);
  }

  request::CloudKind kind_;
  std::string container_;
  std::string server_;  // see server_of
  std::shared_ptr<arrow::fs::FileSystem> fs_;
  std::shared_ptr<const RequestSigner> signer_;
  std::vector<std::string> secrets_;
};

std::optional<std::string> remove_upload_object(const CloudClient& client, const std::string& temp) {
  // Tried as a pair's steps are: the pair's own retries end with its upload.
  const Status removed = transporter::retry::retry("delete", transporter::retry::RetryPolicy{}, [&] {
    return client.guarded("delete", temp, [&] { return client.delete_object(temp); });
  });
  if (removed.ok()) return std::nullopt;
  const auto* store = removed.error().as<TransporterError::ObjectStore>();
  if (store == nullptr) return fmt::format("the upload object may remain ({})", removed.error().message());
  if (store->error.kind == StoreErrorKind::NotFound) return std::nullopt;
  return fmt::format("the upload object may remain ({})", store->error.message);
}

Result<std::size_t> SignedReader::read(char* buffer, std::size_t size) {
  auto n = body_->read(buffer, size);
  if (!n.ok()) return client_->error("read", path_, n.error());
  return *n;
}

Status GcsWriter::shutdown() {
  if (shut_) return upload_->shutdown();  // the upload's own error: it has finished
  shut_ = true;
  auto published = publish();
  const std::optional<std::string> left = *may_exist_ ? remove_upload_object(*client_, temp_) : std::nullopt;
  if (!published.ok()) {
    TransporterError error = std::move(published).error();
    if (left) append(error, *left);
    return error;
  }
  // The target is in place, but a hidden object of the upload's size stays:
  // the pair fails, so that the run does not end quietly (retrying would only
  // upload it again).
  if (left) return other_error(fmt::format("{} was written, but {}", client_->where(target_), *left));
  return {};
}

Status GcsWriter::publish() {
  QV_TRY_VOID(upload_->shutdown());
  return client_->guarded("write", target_, [&] { return client_->publish(temp_, target_); });
}

// ---- construction ----------------------------------------------------------

}  // namespace

TransporterError config_error(std::string message) { return store_error(StoreErrorKind::Generic, std::move(message)); }

const std::string* option_value(const ClientOptions& options, const char* key) {
  auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

Result<bool> flag(const ClientOptions& options, const char* key) {
  const std::string* value = option_value(options, key);
  if (value == nullptr || *value == "false") return false;
  if (*value == "true") return true;
  return config_error(fmt::format("invalid value for {}: '{}' (expected \"true\" or \"false\")", key, *value));
}

Status known_keys(request::CloudKind kind, const ClientOptions& options) {
  const auto& keys = provider(kind).keys;
  for (const auto& [key, value] : options) {
    if (std::none_of(keys.begin(), keys.end(), [&](const request::ProviderKey& k) { return k.client_key == key; }))
      return store_error(StoreErrorKind::UnknownConfigurationKey,
                         fmt::format("unknown configuration key for {}: '{}'", label(kind), key));
  }
  return {};
}

Result<std::optional<Endpoint>> endpoint(const ClientOptions& options, const char* key, const char* allow_key) {
  QV_TRY(bool allow_http, flag(options, allow_key));
  const std::string* value = option_value(options, key);
  if (value == nullptr) return std::optional<Endpoint>();
  auto parsed = request::url::parse(*value);
  if (!parsed.ok())
    return config_error(fmt::format("invalid {} '{}': {}", key, request::url::redact(*value), parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return config_error(
        fmt::format("invalid {} '{}': expected an http or https URL", key, request::url::redact(*value)));
  if (parsed->has_userinfo())
    return config_error(
        fmt::format("invalid {} '{}': credentials in the URL are not accepted", key, request::url::redact(*value)));
  if (parsed->scheme == "http" && !allow_http)
    return config_error(fmt::format("{} '{}' uses http; set allow_http to \"true\" to allow unencrypted requests", key,
                                    request::url::redact(*value)));
  Endpoint out{parsed->scheme, parsed->host, parsed->port, parsed->path};
  while (out.path.starts_with('/')) out.path.erase(0, 1);
  while (out.path.ends_with('/')) out.path.pop_back();
  return std::optional<Endpoint>(std::move(out));
}

StoreErrorKind kind_from_status(const arrow::Status& status, const std::vector<std::string>& user_data) {
  if (status.IsNotImplemented()) return StoreErrorKind::NotImplemented;
  const StoreErrorKind kind = store_error_kind(arrow::internal::ErrnoFromStatus(status), status.message(), user_data);
  if (kind == StoreErrorKind::Generic && status.IsInvalid()) return StoreErrorKind::InvalidPath;
  return kind;
}

std::vector<std::string> secrets_of(const ClientOptions& options) {
  std::vector<std::string> out;
  for (request::CloudKind kind : {request::CloudKind::S3, request::CloudKind::Azure, request::CloudKind::Gcs}) {
    for (const request::ProviderKey& key : provider(kind).keys) {
      if (!key.secret) continue;
      if (auto found = options.find(std::string(key.client_key)); found != options.end()) out.push_back(found->second);
    }
  }
  return out;
}

TransporterError build_failure(request::CloudKind kind, const arrow::Status& status, const ClientOptions& options) {
  return store_error(kind_from_status(status, {}),
                     fmt::format("could not build the {} client: {}", label(kind),
                                 request::url::scrub(status.ToString(), secrets_of(options))));
}

static Result<CloudBackend> make_backend(const CloudTarget& target, const ClientOptions& options) {
  switch (target.kind) {
    case request::CloudKind::S3: return make_s3_backend(options);
    case request::CloudKind::Azure: return make_azure_backend(target, options);
    case request::CloudKind::Gcs: return make_gcs_backend(options);
    case request::CloudKind::File: break;
  }
  return config_error("not a cloud store");
}

namespace {

// Clients by what they were built from, so that the pairs of a run that share a
// store and its configuration share one client (building one costs more than a
// small object's copy). Dropped at shutdown.
std::mutex clients_mutex;
std::map<std::string, std::shared_ptr<const Client>> clients;  // guarded by clients_mutex

std::string client_key(const CloudTarget& target, const ClientOptions& options) {
  std::string key;
  auto add = [&key](std::string_view text) { key += fmt::format("{}:{};", text.size(), text); };
  add(label(target.kind));
  add(target.container);
  add(target.account.value_or(""));
  for (const auto& [name, value] : options) {
    add(name);
    add(value);
  }
  return key;
}

}  // namespace

Result<std::shared_ptr<const Client>> make_cloud_client(const CloudTarget& target, const ClientOptions& options) {
  if (target.container.empty())
    return config_error(
        fmt::format("the uri names no {}", target.kind == request::CloudKind::Azure ? "container" : "bucket"));
  const std::string key = client_key(target, options);
  std::lock_guard lock(clients_mutex);
  if (auto found = clients.find(key); found != clients.end()) return found->second;
  ensure_filesystems();
  CloudBackend backend;
  try {
    QV_TRY(backend, make_backend(target, options));
  } catch (const std::exception& e) {
    return config_error(fmt::format("could not build the {} client: {}", label(target.kind),
                                    request::url::scrub(e.what(), secrets_of(options))));
  }
  auto client = std::make_shared<const CloudClient>(target.kind, target.container, server_of(target, options),
                                                    std::move(backend), secrets_of(options));
  clients.emplace(key, client);
  return std::shared_ptr<const Client>(std::move(client));
}

std::string server_of(const CloudTarget& target, const ClientOptions& options) {
  if (const std::string* endpoint = endpoint_option(options)) {
    auto identity = endpoint_identity(*endpoint);
    if (!identity) return *endpoint;  // refused when the client is built
    identity->path.clear();           // an emulator's account: another path, the same server
    return identity->text();
  }
  switch (target.kind) {
    case request::CloudKind::S3: {
      const std::string* region = option_value(options, "aws_region");
      return fmt::format("https://{}.s3.{}.amazonaws.com:443", target.container, region ? *region : "us-east-1");
    }
    case request::CloudKind::Azure: {
      const std::string* account = option_value(options, "azure_storage_account_name");
      return fmt::format("https://{}.blob.core.windows.net:443", account ? *account : target.account.value_or(""));
    }
    case request::CloudKind::Gcs: return "https://storage.googleapis.com:443";
    case request::CloudKind::File: break;
  }
  return std::string();
}

void shutdown_cloud() {
  {
    std::lock_guard lock(clients_mutex);
    clients.clear();
  }
  finalize_s3();
}

}  // namespace qv_zederud::ruzezivadev2::io
