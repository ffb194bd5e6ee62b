#pragma once
// Uploads of S3, Azure and GCS objects through signed requests of our own: an object
// that fits the upload buffer is one request; a larger one goes up in parts of
// a fixed size with a bounded number in flight, so memory stays flat whatever
// the object's size, and appears only when its parts are committed. Internal to
// the io module.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv_zederud/error.h"
#include "ruzezivadev2/io/signed_http.h"
#include "transporter/streams.h"

namespace qv_zederud::ruzezivadev2::io {

// Parts of an upload (S3's minimum is 5 MiB, but for the last part).
inline constexpr std::size_t kUploadPart = 5 * 1024 * 1024;
// Parts uploading at once; one more fills meanwhile.
inline constexpr std::size_t kPartsInFlight = 2;

// How a store takes an object in one request or in parts.
class PartProtocol {
 public:
  virtual ~PartProtocol() = default;
  virtual HttpResult<HttpReply> put_whole(std::string_view data) = 0;
  // Starts an upload in parts (S3 names it); called once, before any part.
  virtual HttpResult<HttpReply> begin() = 0;
  // Sends part `number` (from 1) and returns what names it in complete().
  // Called from several threads at once.
  virtual HttpResult<std::string> put_part(std::size_t number, std::string_view data) = 0;
  // Publishes the parts in their order.
  virtual HttpResult<HttpReply> complete(const std::vector<std::string>& parts) = 0;
  // Drops the parts sent so far; best effort.
  virtual void abort() = 0;
  // How many parts may be on their way at once (1: they are sent in order).
  virtual std::size_t parts_in_flight() const { return kPartsInFlight; }
};

// S3's multipart upload; an aborted upload is deleted with its parts.
std::unique_ptr<PartProtocol> make_s3_parts(std::shared_ptr<const RequestSigner> signer, std::string bucket,
                                            std::string key);
// Azure's block blob: blocks stay invisible until their list is committed, and
// the store discards uncommitted ones by itself.
std::unique_ptr<PartProtocol> make_azure_blocks(std::shared_ptr<const RequestSigner> signer, std::string container,
                                                std::string key);

// Turns a failure of operation `op` ("write") into the store's error.
using HttpErrorFn = std::function<TransporterError(std::string_view op, const HttpFailure& failure)>;

// Holds up to `single_put_limit` bytes before it decides between one request
// and an upload in parts. Nothing is published before shutdown() succeeds.
std::unique_ptr<transporter::ByteWriter> make_part_writer(std::unique_ptr<PartProtocol> protocol,
                                                          std::size_t single_put_limit, HttpErrorFn error);

}  // namespace qv_zederud::ruzezivadev2::io
