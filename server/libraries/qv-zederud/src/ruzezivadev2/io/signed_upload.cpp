/*
 * Uploads an object through a PartProtocol. PartWriter collects written bytes into parts of
 * kUploadPart bytes and holds them until the total passes the single-put limit; past it, the
 * upload in parts begins and each full part goes to a task on the Io pool, with at most
 * parts_in_flight() tasks unanswered. shutdown() either sends everything held in one put_whole(),
 * or sends the last part, waits for every part in sending order and commits their names with
 * complete(). S3Parts speaks S3's multipart upload and AzureBlocks Azure's block list, each
 * signing a request when it is made. A failure aborts the writer, as does destroying it before
 * shutdown() succeeds.
 */
#include "ruzezivadev2/io/signed_upload.h"

#include <ctime>
#include <deque>

#include <fmt/format.h>

#include "qv_common/base64.h"
#include "transporter/executor.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

using transporter::ByteWriter;

// Used when a 2xx answer lacks a value the upload needs: status 0, no store code, and the other
// fields at their defaults.
HttpFailure missing(std::string what) { return HttpFailure{0, "", "the store's answer lacks " + std::move(what)}; }

class S3Parts final : public PartProtocol {
 public:
  S3Parts(std::shared_ptr<const RequestSigner> signer, std::string bucket, std::string key)
      : signer_(std::move(signer)), bucket_(std::move(bucket)), key_(std::move(key)) {}

  HttpResult<HttpReply> put_whole(std::string_view data) override { return send(sign("PUT", {}, data.size()), data); }

  // The upload id from the answer's XML is kept for every later request; a 2xx answer without one
  // becomes a failure.
  HttpResult<HttpReply> begin() override {
    auto reply = send(sign("POST", {{"uploads", ""}}, 0));
    if (!reply.ok()) return reply;
    upload_id_ = xml_element(reply->body, "UploadId");
    if (upload_id_.empty()) return missing("the upload id");
    return reply;
  }

  // Only reads upload_id_, which begin() set before any part, so concurrent calls write no shared
  // member. S3 names a part by the ETag it answers with, and a success without one fails.
  HttpResult<std::string> put_part(std::size_t number, std::string_view data) override {
    auto reply =
        send(sign("PUT", {{"partNumber", std::to_string(number)}, {"uploadId", upload_id_}}, data.size()), data);
    if (!reply.ok()) return reply.error();
    if (reply->etag.empty()) return missing("the part's ETag");
    return reply->etag;
  }

  // Part numbers are the vector's positions plus one, matching PartWriter's parts_, filled at
  // number - 1: two ETags give entries numbered 1 and 2.
  HttpResult<HttpReply> complete(const std::vector<std::string>& parts) override {
    std::string xml = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < parts.size(); ++i)
      xml += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", i + 1, parts[i]);
    xml += "</CompleteMultipartUpload>";
    auto reply = send(sign("POST", {{"uploadId", upload_id_}}, xml.size()), xml);
    // S3 may report a failed completion in the body of a 200 answer.
    if (reply.ok() && reply->body.find("<Error>") != std::string::npos) {
      // The failure keeps status 200 along with the store's error code from the body.
      const std::string code = xml_element(reply->body, "Code");
      return HttpFailure{200, code, fmt::format("completing the upload failed ({})", code)};
    }
    return reply;
  }

  // Without an upload id nothing was begun and nothing is deleted; the answer is ignored.
  void abort() override {
    if (!upload_id_.empty()) (void)send(sign("DELETE", {{"uploadId", upload_id_}}, 0));
  }

 private:
  // Every request names the same bucket and key and adds no headers; only method, query and body
  // size vary.
  HttpResult<HttpRequest> sign(std::string method, std::vector<std::pair<std::string, std::string>> query,
                               std::size_t size) const {
    return signer_->request(bucket_, RequestSpec{std::move(method), key_, std::move(query), {}, size},
                            std::time(nullptr));
  }

  std::shared_ptr<const RequestSigner> signer_;
  std::string bucket_;
  std::string key_;
  std::string upload_id_;
};

class AzureBlocks final : public PartProtocol {
 public:
  AzureBlocks(std::shared_ptr<const RequestSigner> signer, std::string container, std::string key)
      : signer_(std::move(signer)), container_(std::move(container)), key_(std::move(key)) {}

  // A single PUT creates the blob whole; Azure takes that only with the blob type header.
  HttpResult<HttpReply> put_whole(std::string_view data) override {
    return send(sign({}, {{"x-ms-blob-type", "BlockBlob"}}, data.size()), data);
  }

  // Azure needs no call to start a block list, so this succeeds with an empty reply.
  HttpResult<HttpReply> begin() override { return HttpReply{}; }

  // The id is the base64 of the part number as eight zero-padded digits, e.g. part 3 gives the
  // base64 of 00000003; this id, not an ETag, names the block in complete().
  HttpResult<std::string> put_part(std::size_t number, std::string_view data) override {
    // Every block id of a blob has the same length.
    std::string id = qv_common::base64::encode_padded(fmt::format("{:08}", number));
    auto reply = send(sign({{"comp", "block"}, {"blockid", id}}, {}, data.size()), data);
    if (!reply.ok()) return reply.error();
    return id;
  }

  // Commits the blocks in the given order as the blob's content; Latest takes the most recently
  // uploaded block with each id.
  HttpResult<HttpReply> complete(const std::vector<std::string>& parts) override {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (const auto& id : parts) xml += "<Latest>" + id + "</Latest>";
    xml += "</BlockList>";
    return send(sign({{"comp", "blocklist"}}, {}, xml.size()), xml);
  }

  void abort() override {}  // uncommitted blocks are the store's to discard

 private:
  // Every block request is a PUT on the same blob; only query, headers and size vary.
  HttpResult<HttpRequest> sign(std::vector<std::pair<std::string, std::string>> query,
                               std::vector<std::pair<std::string, std::string>> headers, std::size_t size) const {
    return signer_->request(container_, RequestSpec{"PUT", key_, std::move(query), std::move(headers), size},
                            std::time(nullptr));
  }

  std::shared_ptr<const RequestSigner> signer_;
  std::string container_;
  std::string key_;
};

// Full parts move from filling_ to held_ while undecided, and to tasks once started_; state_ keeps
// calls after shutdown() or a failure from acting.
class PartWriter final : public ByteWriter {
 public:
  PartWriter(std::unique_ptr<PartProtocol> protocol, std::size_t single_put_limit, HttpErrorFn error)
      : protocol_(std::move(protocol)), limit_(single_put_limit), error_(std::move(error)) {}
  // abort() does nothing once state_ is Done, so only an unfinished upload is dropped here.
  ~PartWriter() override { abort(); }

  Status write(const char* data, std::size_t size) override {
    QV_TRY_VOID(check_open());
    // Each round takes at most what fits the current part. With an 8 MiB limit and 12 MiB written
    // at once: the first 5 MiB are held; the second 5 MiB pass the limit (10 > 8), start the
    // upload, which sends part 1, and then leave as part 2; the last 2 MiB wait in filling_.
    while (size > 0) {
      // filling_ was swapped for an empty string when the last part left, so room for a whole part
      // is reserved again.
      if (filling_.capacity() < kUploadPart) filling_.reserve(kUploadPart);
      const std::size_t n = std::min(size, kUploadPart - filling_.size());
      filling_.append(data, n);
      data += n;
      size -= n;
      // The test precedes the full-part test so the part that crosses the limit is sent, not held;
      // being strict, an object of exactly the limit still goes in one request.
      if (!started_ && held_bytes_ + filling_.size() > limit_) QV_TRY_VOID(start_parts());
      if (filling_.size() == kUploadPart) QV_TRY_VOID(part_full());
    }
    return {};
  }

  Status flush() override { return check_open(); }  // parts leave when full; the rest at shutdown

  Status shutdown() override {
    QV_TRY_VOID(check_open());
    // Undecided means everything written fits the limit: it goes in one request, an empty object
    // when nothing was written.
    if (!started_) {
      std::string whole;
      if (held_.empty()) {
        // With nothing held, the filling buffer is the whole object and is taken without a copy.
        whole.swap(filling_);
      } else {
        whole.reserve(held_bytes_ + filling_.size());
        // Each held part's memory is released right after it is copied into whole.
        for (auto& part : held_) {
          whole += part;
          std::string().swap(part);
        }
        whole += filling_;
        std::string().swap(filling_);
      }
      auto put = protocol_->put_whole(whole);
      if (!put.ok()) return fail(put.error());
    } else {
      // The last part may be shorter than kUploadPart; every part is waited for before their names
      // are committed.
      if (!filling_.empty()) QV_TRY_VOID(send_part(std::move(filling_)));
      while (!in_flight_.empty()) QV_TRY_VOID(wait_oldest());
      auto done = protocol_->complete(parts_);
      if (!done.ok()) return fail(done.error());
    }
    state_ = State::Done;
    return {};
  }

  // Acts only from Open: cancels the parts in flight, asks the store to drop a begun upload and
  // frees the buffers; later calls fail in check_open().
  void abort() override {
    if (state_ != State::Open) return;
    state_ = State::Aborted;
    for (auto& sending : in_flight_) sending.answer.cancel();
    in_flight_.clear();
    if (started_) protocol_->abort();
    held_.clear();
    std::string().swap(filling_);
  }

 private:
  enum class State { Open, Done, Aborted };

  // A part on its way; its job holds its data until it is sent.
  struct Sending {
    // Counted from 1; the part's name goes to parts_[number - 1].
    std::size_t number;
    transporter::executor::Task<HttpResult<std::string>> answer;
  };

  // Any call after a successful shutdown() or a failure ends here, as a failure with status 0.
  Status check_open() const {
    if (state_ == State::Open) return {};
    return error_("write", HttpFailure{0, "", "the writer has finished"});
  }

  // Past the single-put limit: the upload in parts begins with what was held.
  Status start_parts() {
    // If begin() fails, fail() frees the held parts through abort(), and with started_ still false
    // no protocol abort is sent.
    auto begun = protocol_->begin();
    if (!begun.ok()) return fail(begun.error());
    started_ = true;
    // held_ is emptied before sending, so the held parts leave in their order as parts 1, 2 and so
    // on.
    std::deque<std::string> held;
    held.swap(held_);
    for (auto& part : held) QV_TRY_VOID(send_part(std::move(part)));
    return {};
  }

  // Before the decision a full part is held and counted in held_bytes_, which only write()'s limit
  // test reads.
  Status part_full() {
    std::string part;
    part.swap(filling_);
    if (started_) return send_part(std::move(part));
    held_bytes_ += part.size();
    held_.push_back(std::move(part));
    return {};
  }

  // Waits for the oldest part when the bound is reached, then sends this one.
  Status send_part(std::string part) {
    while (in_flight_.size() >= protocol_->parts_in_flight()) QV_TRY_VOID(wait_oldest());
    // The name's slot is reserved now, so the part's number is the slot's position plus one;
    // wait_oldest() fills it.
    parts_.emplace_back();
    const std::size_t number = parts_.size();
    // The task owns the part's bytes until put_part() has sent them.
    auto put = [protocol = protocol_.get(), number, data = std::move(part)] {
      return protocol->put_part(number, data);
    };
    in_flight_.push_back(Sending{number, {transporter::executor::Pool::Io, std::move(put)}});
    return {};
  }

  // in_flight_ is in sending order, so the oldest part's answer is taken first; a failed part
  // aborts the whole upload.
  Status wait_oldest() {
    Sending sending = std::move(in_flight_.front());
    in_flight_.pop_front();
    auto answer = sending.answer.take();
    if (!answer.ok()) return fail(answer.error());
    parts_[sending.number - 1] = std::move(*answer);
    return {};
  }

  // The error is made from the failure before abort() drops the upload, and is then returned.
  Status fail(const HttpFailure& failure) {
    TransporterError error = error_("write", failure);
    abort();
    return error;
  }

  std::unique_ptr<PartProtocol> protocol_;
  std::size_t limit_;
  HttpErrorFn error_;
  std::string filling_;
  std::deque<std::string> held_;  // full parts kept until the single-put limit is passed
  std::size_t held_bytes_ = 0;
  bool started_ = false;
  std::deque<Sending> in_flight_;
  std::vector<std::string> parts_;  // the names of the parts sent, in order
  State state_ = State::Open;
};

}  // namespace

std::unique_ptr<PartProtocol> make_s3_parts(std::shared_ptr<const RequestSigner> signer, std::string bucket,
                                            std::string key) {
  return std::make_unique<S3Parts>(std::move(signer), std::move(bucket), std::move(key));
}

std::unique_ptr<PartProtocol> make_azure_blocks(std::shared_ptr<const RequestSigner> signer, std::string container,
                                                std::string key) {
  return std::make_unique<AzureBlocks>(std::move(signer), std::move(container), std::move(key));
}

std::unique_ptr<ByteWriter> make_part_writer(std::unique_ptr<PartProtocol> protocol, std::size_t single_put_limit,
                                             HttpErrorFn error) {
  return std::make_unique<PartWriter>(std::move(protocol), single_put_limit, std::move(error));
}

}  // namespace qv_zederud::ruzezivadev2::io
