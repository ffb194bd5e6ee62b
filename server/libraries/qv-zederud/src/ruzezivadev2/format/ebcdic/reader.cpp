/*
 * Turns sources of fixed-length records into Arrow batches. decode_file and decode_bytes first
 * resolve the copybook layout and require the source size to be a whole multiple of the record
 * length. They then build a decoder for the codepage and batch size, and only after that wrap it
 * in an iterator, so all those failures come before any batch. FileBatches reads the file through
 * a buffer of whole records, while BytesBatches slices the shared buffer. Each next() pushes
 * records into the decoder and calls finish for one batch; a null batch ends the stream.
 */
#include "ruzezivadev2/format/ebcdic/reader.h"

#include <vector>

#include <arrow/buffer.h>
#include <arrow/record_batch.h>

#include "ruzezivadev2/format/ebcdic/copybook.h"
#include "ruzezivadev2/format/ebcdic/decoder.h"
#include "ruzezivadev2/format/streams.h"

namespace qv_zederud::ruzezivadev2::format::ebcdic {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;

// Decodes straight out of a read buffer that holds a whole number of records.
class FileBatches final : public BatchIterator {
 public:
  FileBatches(transporter::LocalFileReader file, std::unique_ptr<RecordDecoder> decoder)
      : file_(std::move(file)), decoder_(std::move(decoder)), lrecl_(decoder_->lrecl()) {
    // A whole number of records near 256 KiB, and at least one: lrecl 100 gives 2621 records
    // (262100 bytes), and lrecl 300000 gives a single record.
    buffer_.resize(lrecl_ * std::max<std::size_t>(1, kChunk / lrecl_));
  }

  Result<Batch> next() override {
    while (decoder_->pending() < decoder_->capacity()) {
      if (pos_ == filled_) {
        if (end_) break;
        QV_TRY_VOID(fill());
        // filled_ is rounded down to whole records, so this means no record is left to read.
        if (filled_ < lrecl_) break;
      }
      std::size_t want = decoder_->capacity() - decoder_->pending();
      // Bounded by both the decoder's remaining room and the whole records left in the buffer, so
      // pos_ stays on a record boundary.
      std::size_t n = std::min(want, (filled_ - pos_) / lrecl_);
      decoder_->push(buffer_.data() + pos_, n);
      pos_ += n * lrecl_;
    }
    if (decoder_->pending() == 0) return Batch{};
    return decoder_->finish();
  }

 private:
  static constexpr std::size_t kChunk = 256 * 1024;

  // Fills the buffer with whole records; a partial record at the end of the
  // file is dropped.
  Status fill() {
    pos_ = 0;
    filled_ = 0;
    while (filled_ < buffer_.size()) {
      auto got = file_.read(reinterpret_cast<char*>(buffer_.data()) + filled_, buffer_.size() - filled_);
      if (!got.ok()) {
        // Marking the end stops later calls from reading again; records pushed before the error
        // stay pending and come back from the next call.
        end_ = true;
        filled_ = 0;
        return std::move(got).error();
      }
      if (*got == 0) {
        end_ = true;
        break;
      }
      filled_ += *got;
    }
    // Drops a trailing partial record: with lrecl 100, 250 bytes read keep 200.
    filled_ -= filled_ % lrecl_;
    return {};
  }

  transporter::LocalFileReader file_;
  std::unique_ptr<RecordDecoder> decoder_;
  std::size_t lrecl_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
  bool end_ = false;
};

// Decodes slices of a shared buffer in place.
class BytesBatches final : public BatchIterator {
 public:
  BytesBatches(std::shared_ptr<arrow::Buffer> bytes, std::unique_ptr<RecordDecoder> decoder)
      : bytes_(std::move(bytes)), decoder_(std::move(decoder)) {}

  Result<Batch> next() override {
    std::size_t size = bytes_ ? static_cast<std::size_t>(bytes_->size()) : 0;
    std::size_t lrecl = decoder_->lrecl();
    // lrecl is nonzero because check_length ran first; 1000 bytes of lrecl 100 with a capacity of
    // 4 give batches of 4, 4 and 2, then null.
    std::size_t n = std::min(decoder_->capacity(), (size - pos_) / lrecl);
    if (n == 0) return Batch{};
    decoder_->push(bytes_->data() + pos_, n);
    pos_ += n * lrecl;
    return decoder_->finish();
  }

 private:
  std::shared_ptr<arrow::Buffer> bytes_;
  std::unique_ptr<RecordDecoder> decoder_;
  std::size_t pos_ = 0;
};

}  // namespace

Status check_length(std::uint64_t size, std::size_t lrecl) {
  // Rejecting zero first also keeps the modulo below from dividing by zero.
  if (lrecl == 0) return copybook::err("copybook describes a zero-length record");
  if (std::uint64_t remainder = size % lrecl; remainder != 0) {
    return TransporterError::EbcdicRecordLengthMismatch{size, lrecl, remainder};
  }
  return {};
}

Result<BatchStream> decode_file(const std::string& path, const EbcdicOptions& options, std::size_t batch_size) {
  QV_TRY(auto layout, copybook::layout_of(options.copybook));
  QV_TRY(transporter::OpenedFile opened, open_regular_file(path));
  QV_TRY_VOID(check_length(*opened.size, layout->lrecl));
  QV_TRY(auto decoder, decoder_for(layout, options.codepage, batch_size));
  // The schema is read before the decoder is moved into the iterator.
  auto schema = decoder->schema();
  transporter::LocalFileReader file(std::move(opened), path);
  return BatchStream{std::move(schema), std::make_unique<FileBatches>(std::move(file), std::move(decoder))};
}

Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, const EbcdicOptions& options,
                                 std::size_t batch_size) {
  QV_TRY(auto layout, copybook::layout_of(options.copybook));
  QV_TRY_VOID(check_length(bytes ? static_cast<std::uint64_t>(bytes->size()) : 0, layout->lrecl));
  QV_TRY(auto decoder, decoder_for(layout, options.codepage, batch_size));
  auto schema = decoder->schema();
  return BatchStream{std::move(schema), std::make_unique<BytesBatches>(std::move(bytes), std::move(decoder))};
}

}  // namespace qv_zederud::ruzezivadev2::format::ebcdic
