#include "ruzezivadev2/format/avro/reader.h"

#include <algorithm>

#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <fmt/format.h>

#include "ruzezivadev2/format/avro/codec.h"
#include "ruzezivadev2/format/avro/container.h"
#include "ruzezivadev2/format/avro/decode.h"
#include "ruzezivadev2/format/avro/schema.h"
#include "ruzezivadev2/format/avro/source.h"

namespace qv_zederud::ruzezivadev2::format::avro {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;

// A batch ends once its records took this many bytes of their block (one
// record at least), so that a large block is decoded a batch at a time
// rather than into batches as large as itself.
constexpr std::size_t kBatchBlockBytes = std::size_t{64} << 20;
// The room of an expanded block larger than this is given back once its
// records are decoded, rather than kept for the next block.
constexpr std::size_t kKeptBlockRoom = std::size_t{64} << 20;

struct Opened {
  Header header;
  Codec codec = Codec::None;
  SchemaPtr schema;
  std::shared_ptr<arrow::Schema> arrow_schema;
  std::unique_ptr<RecordDecoder> decoder;
};

Result<Opened> open_container(Source& source) {
  Opened out;
  QV_TRY(out.header, read_header(source));
  auto schema = out.header.metadata.find("avro.schema");
  if (schema == out.header.metadata.end()) return avro_error("the header has no avro.schema entry");
  QV_TRY(out.schema, parse_schema(schema->second));
  QV_TRY(out.arrow_schema, arrow_schema(*out.schema));
  auto codec = out.header.metadata.find("avro.codec");
  if (codec != out.header.metadata.end()) {
    QV_TRY(out.codec, codec_named(codec->second));
  }
  QV_TRY(out.decoder, RecordDecoder::make(*out.schema, out.arrow_schema));
  return out;
}

class ContainerBatches final : public BatchIterator {
 public:
  ContainerBatches(std::unique_ptr<Source> source, std::shared_ptr<arrow::Buffer> bytes, Opened opened,
                   std::size_t batch_size)
      : source_(std::move(source)),
        bytes_(std::move(bytes)),
        opened_(std::move(opened)),
        batch_size_(static_cast<std::int64_t>(std::max<std::size_t>(batch_size, 1))) {}

  Result<Batch> next() override {
    if (done_) return Batch{};
    auto batch = fill();
    if (!batch.ok() || !*batch) done_ = true;
    return batch;
  }

 private:
  Result<Batch> fill() {
    auto& decoder = *opened_.decoder;
    std::size_t taken = 0;  // bytes of blocks that the batch's records took
    while (decoder.pending() < batch_size_ && taken < kBatchBlockBytes) {
      if (records_left_ == 0) {
        QV_TRY(bool loaded, next_block());
        if (!loaded) break;
        continue;
      }
      const std::uint8_t* from = cursor_.p;
      if (!decoder.decode(cursor_)) return avro_error(fmt::format("block {}: {}", blocks_, cursor_.error));
      taken += static_cast<std::size_t>(cursor_.p - from);
      --records_left_;
      if (records_left_ == 0 && expanded_.size() > kKeptBlockRoom) expanded_.release();
    }
    if (decoder.pending() == 0) return Batch{};
    return decoder.finish();
  }

  // Loads the next block with records; false at the end of the file.
  Result<bool> next_block() {
    if (cursor_.p != cursor_.end) {
      return avro_error(fmt::format("block {} has {} bytes after its last record", blocks_, cursor_.left()));
    }
    QV_TRY(auto block, read_block(*source_, opened_.header.sync, blocks_ + 1));
    if (!block) return false;
    ++blocks_;
    QV_TRY(auto data, decompress(opened_.codec, block->data, expanded_, kMaxBlockBytes));
    cursor_ = Cursor{};
    cursor_.p = data.data();
    cursor_.end = data.data() + data.size();
    if (!cursor_.claim(static_cast<std::uint64_t>(block->count), opened_.schema->min_width)) {
      return avro_error(fmt::format("block {} claims {} records: {}", blocks_, block->count, cursor_.error));
    }
    records_left_ = block->count;
    return true;
  }

  std::unique_ptr<Source> source_;
  std::shared_ptr<arrow::Buffer> bytes_;  // keeps a buffer source's bytes alive
  Opened opened_;
  std::int64_t batch_size_;
  BlockBuffer expanded_;
  Cursor cursor_;
  std::int64_t records_left_ = 0;
  std::size_t blocks_ = 0;
  bool done_ = false;
};

// Failures before the stream exists are reported as the columnar library's.
Result<BatchStream> start(std::unique_ptr<Source> source, std::shared_ptr<arrow::Buffer> bytes,
                          std::size_t batch_size) {
  auto opened = open_container(*source);
  if (!opened.ok()) {
    auto error = std::move(opened).error();
    if (const auto* other = error.as<TransporterError::Other>()) return TransporterError::Arrow{other->message};
    return error;
  }
  auto schema = opened->arrow_schema;
  return BatchStream{std::move(schema), std::make_unique<ContainerBatches>(std::move(source), std::move(bytes),
                                                                           std::move(opened).value(), batch_size)};
}

}  // namespace

Result<BatchStream> decode_file(const std::string& path, std::size_t batch_size) {
  QV_TRY(auto source, FileSource::open(path));
  return start(std::move(source), nullptr, batch_size);
}

Result<BatchStream> decode_buffer(std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size) {
  std::span<const std::uint8_t> view;
  if (bytes) view = {bytes->data(), static_cast<std::size_t>(bytes->size())};
  return start(std::make_unique<BufferSource>(view), std::move(bytes), batch_size);
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
