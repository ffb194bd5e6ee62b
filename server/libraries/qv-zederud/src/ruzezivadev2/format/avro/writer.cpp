/*
 * Writes Arrow record batches as an Avro object container file, handing each piece of bytes to a
 * sink given by the caller. open builds the encoder, which derives the Avro schema, and writes the
 * header once with a random sync marker. Each later write emits one block per non-empty batch: its
 * row count, its byte length, the encoded records and the sync marker again. encode_file and
 * encode_buffer drive one writer over a BatchIterator, the first sending bytes to a working file
 * and the second appending them to a string.
 */
#include "ruzezivadev2/format/avro/writer.h"

#include <random>

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "qv_zederud/codecs.h"
#include "ruzezivadev2/format/avro/container.h"
#include "ruzezivadev2/format/avro/encode.h"
#include "ruzezivadev2/format/avro/schema.h"
#include "ruzezivadev2/format/avro/source.h"
#include "transporter/file_streams.h"

namespace qv_zederud::ruzezivadev2::format::avro {
namespace {

// An Avro string is its zigzag length followed by the raw bytes, with no terminator.
void write_string(std::string_view text, std::string& out) {
  write_long(static_cast<std::int64_t>(text.size()), out);
  out += text;
}

// Each 32-bit word from random_device fills four bytes of the marker, lowest byte first.
std::string random_sync() {
  std::random_device device;
  std::string sync(kSyncSize, '\0');
  for (std::size_t i = 0; i < kSyncSize; i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) sync[i + j] = static_cast<char>(word >> (8 * j));
  }
  return sync;
}

// Pulls batches until the iterator returns null, returning at once the first error of next or of
// write.
Status write_all(ContainerWriter& writer, BatchIterator& batches) {
  for (;;) {
    QV_TRY(auto batch, batches.next());
    if (!batch) return {};
    QV_TRY_VOID(writer.write(*batch));
  }
}

}  // namespace

ContainerWriter::~ContainerWriter() = default;

Result<std::unique_ptr<ContainerWriter>> ContainerWriter::open(const arrow::Schema& schema, Sink sink) {
  std::unique_ptr<ContainerWriter> out(new ContainerWriter());
  QV_TRY(out->encoder_, RecordEncoder::make(schema));
  out->sink_ = std::move(sink);
  out->sync_ = random_sync();
  std::string header(reinterpret_cast<const char*>(kMagic.data()), kMagic.size());
  // The metadata is a map block: a count of 2 entries, each a key string and a value string, and a
  // count of 0 that closes the map.
  write_long(2, header);
  write_string("avro.schema", header);
  write_string(to_json(out->encoder_->schema()), header);
  write_string("avro.codec", header);
  // Blocks are written uncompressed, so the header names the codec for no compression.
  write_string(codec_row(Codec::None).avro, header);
  write_long(0, header);
  header += out->sync_;
  QV_TRY_VOID(out->sink_(header));
  return out;
}

Status ContainerWriter::write(const arrow::RecordBatch& batch) {
  // A batch without rows writes nothing, so no block holds zero records.
  if (batch.num_rows() == 0) return {};
  // records_ and block_ are members so their capacity is reused from batch to batch.
  records_.clear();
  QV_TRY_VOID(encoder_->encode(batch, records_));
  block_.clear();
  // The block header: the row count, then the byte length of the encoded records that follow.
  write_long(batch.num_rows(), block_);
  write_long(static_cast<std::int64_t>(records_.size()), block_);
  // A block takes three sink calls; if a later one fails, the earlier parts are already in the
  // sink.
  QV_TRY_VOID(sink_(block_));
  QV_TRY_VOID(sink_(records_));
  return sink_(sync_);
}

Status encode_file(const std::shared_ptr<arrow::Schema>& schema, BatchIterator& batches, const std::string& path) {
  QV_TRY(auto file, transporter::WorkingFileWriter::create(path));
  auto writer = ContainerWriter::open(
      *schema, [&file](const std::string& bytes) { return file->write(bytes.data(), bytes.size()); });
  // A failed open becomes the status instead of returning early, so the file is still shut down.
  Status status = writer.ok() ? write_all(**writer, batches) : Status(std::move(writer).error());
  // What was written before a failure stays in the file.
  Status closed = file->shutdown();
  // An error from writing wins over one from shutting down.
  if (!status.ok()) return status;
  return closed;
}

Result<std::string> encode_buffer(const std::shared_ptr<arrow::Schema>& schema, BatchIterator& batches) {
  std::string out;
  QV_TRY(auto writer, ContainerWriter::open(*schema, [&out](const std::string& bytes) -> Status {
           out += bytes;
           return {};
         }));
  QV_TRY_VOID(write_all(*writer, batches));
  return out;
}

Result<std::string> encode_buffer(const std::shared_ptr<arrow::Schema>& schema,
                                  const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  // Hands out a borrowed vector in order; it holds a reference, which stays valid because the
  // adapter lives only for this call.
  class ListBatches final : public BatchIterator {
   public:
    explicit ListBatches(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) : batches_(batches) {}
    Result<std::shared_ptr<arrow::RecordBatch>> next() override {
      // A null batch tells write_all the list is done.
      if (at_ == batches_.size()) return std::shared_ptr<arrow::RecordBatch>{};
      return batches_[at_++];
    }

   private:
    const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches_;
    std::size_t at_ = 0;
  };
  ListBatches list(batches);
  return encode_buffer(schema, list);
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
