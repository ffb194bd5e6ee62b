#include "ruzezivadev2/format/avro/reader.h"

#include <algorithm>
#include <cstring>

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
// Room for a block's expanded bytes larger than this is given back once the
// records that needed it are decoded, rather than kept for the next ones.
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

// A compressed block is expanded as its records are decoded, a window of its
// bytes at a time: the records that lie whole in the window are decoded, and
// the one cut by its end is kept and completed from the next window, which
// grows when one record needs more. Null and snappy blocks are held whole.
class ContainerBatches final : public BatchIterator {
 public:
  ContainerBatches(std::unique_ptr<Source> source, std::shared_ptr<arrow::Buffer> bytes, Opened opened,
                   std::size_t batch_size, std::size_t window)
      : source_(std::move(source)),
        bytes_(std::move(bytes)),
        opened_(std::move(opened)),
        batch_size_(static_cast<std::int64_t>(std::max<std::size_t>(batch_size, 1))),
        window_size_(std::max<std::size_t>(window, 1)),
        record_bound_(max_width(*opened_.schema)) {}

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
      if (whole_records_ == 0) QV_TRY_VOID(find_whole_records());
      const std::uint8_t* from = cursor_.p;
      if (!decoder.decode(cursor_)) return avro_error(fmt::format("block {}: {}", blocks_, cursor_.error));
      taken += static_cast<std::size_t>(cursor_.p - from);
      --whole_records_;
      if (--records_left_ == 0) QV_TRY_VOID(end_block());
    }
    if (decoder.pending() == 0) return Batch{};
    return decoder.finish();
  }

  // Loads the next block; false at the end of the file.
  Result<bool> next_block() {
    QV_TRY(auto block, read_block(*source_, opened_.header.sync, blocks_ + 1));
    if (!block) return false;
    ++blocks_;
    cursor_ = Cursor{};
    count_ = block->count;
    records_left_ = block->count;
    whole_records_ = 0;
    expanded_ = 0;
    if (!block->data.empty() && expands_in_pieces(opened_.codec)) {
      QV_TRY(expander_, BlockExpander::open(opened_.codec, block->data, kMaxBlockBytes));
    }
    const std::size_t width = opened_.schema->min_width;
    if (expander_ && width != 0 && static_cast<std::uint64_t>(count_) > kMaxBlockBytes / width) {
      // More records than the bound can hold: the block is expanded, dropped,
      // to tell a block past the bound from a count past its bytes.
      QV_TRY(expanded_, expand_rest());
      QV_TRY_VOID(check_count(expanded_));
    } else if (expander_) {
      // Records of zero width claim the allowance now; the others are checked
      // against the expanded size once it is known.
      if (width == 0) QV_TRY_VOID(check_count(0));
    } else {
      QV_TRY(auto data, decompress(opened_.codec, block->data, expanded_room_, kMaxBlockBytes));
      cursor_.p = data.data();
      cursor_.end = data.data() + data.size();
      QV_TRY_VOID(check_count(data.size()));
    }
    if (records_left_ == 0) QV_TRY_VOID(end_block());
    return true;
  }

  // Whether the block's records can fit in `size` expanded bytes.
  Status check_count(std::size_t size) {
    if (!cursor_.claim(static_cast<std::uint64_t>(count_), opened_.schema->min_width, size)) {
      return avro_error(fmt::format("block {} claims {} records: {}", blocks_, count_, cursor_.error));
    }
    return {};
  }

  // Sets whole_records_ to records that lie whole in view, one at least,
  // expanding more of the block while none does; from the block's end on,
  // every record left is decoded as it stands, and decoding reports what is
  // wrong with it.
  Status find_whole_records() {
    for (;;) {
      if (!expander_) {
        whole_records_ = records_left_;
        return {};
      }
      if (record_bound_) {
        // Records of a bounded size: as many as surely fit.
        const std::size_t fit = *record_bound_ == 0 ? SIZE_MAX : cursor_.left() / *record_bound_;
        if (fit > 0) {
          whole_records_ = static_cast<std::int64_t>(std::min<std::uint64_t>(records_left_, fit));
          return {};
        }
      } else {
        Cursor probe = cursor_;
        Extent extent = Extent::Inside;
        std::int64_t found = 0;
        while (found < records_left_ && (extent = skip_record(*opened_.schema, probe)) == Extent::Inside) ++found;
        if (found > 0 || extent == Extent::Invalid) {
          whole_records_ = std::max<std::int64_t>(found, 1);
          return {};
        }
      }
      QV_TRY_VOID(expand_more());
    }
  }

  // Keeps the bytes in view, moved to the front of the room, and expands more
  // of the block behind them: a window's worth, and at least as many as are
  // kept, so that a long record is scanned a few times only.
  Status expand_more() {
    const std::size_t kept = cursor_.left();
    const std::size_t want = kept + std::max(window_size_, kept);
    if (kept != 0 && cursor_.p != expanded_room_.data()) std::memmove(expanded_room_.data(), cursor_.p, kept);
    if (expanded_room_.size() < want) {
      QV_TRY_VOID(expanded_room_.resize(want));
    } else if (expanded_room_.size() > kKeptBlockRoom) {
      expanded_room_.shrink(want);
    }
    std::size_t filled = kept;
    while (filled < want) {
      QV_TRY(std::size_t got, expander_->read(expanded_room_.data() + filled, want - filled));
      if (got == 0) {
        expander_.reset();
        break;
      }
      filled += got;
    }
    expanded_ += filled - kept;
    cursor_.p = expanded_room_.data();
    cursor_.end = expanded_room_.data() + filled;
    if (!expander_ && opened_.schema->min_width != 0) return check_count(expanded_);
    return {};
  }

  // After a block's last record: no bytes may follow it, in view or still to be
  // expanded. Large room is given back.
  Status end_block() {
    const std::size_t in_view = cursor_.left();
    cursor_.p = cursor_.end = nullptr;
    QV_TRY(std::size_t rest, expand_rest());
    const std::size_t after = in_view + rest;
    if (expanded_room_.size() > kKeptBlockRoom) expanded_room_.release();
    if (after != 0) return avro_error(fmt::format("block {} has {} bytes after its last record", blocks_, after));
    return {};
  }

  // Expands what is left of the block into the room, over what it holds; the
  // bytes expanded.
  Result<std::size_t> expand_rest() {
    std::size_t rest = 0;
    while (expander_) {
      if (expanded_room_.size() < window_size_) QV_TRY_VOID(expanded_room_.resize(window_size_));
      QV_TRY(std::size_t got, expander_->read(expanded_room_.data(), expanded_room_.size()));
      if (got == 0) expander_.reset();
      rest += got;
    }
    return rest;
  }

  std::unique_ptr<Source> source_;
  std::shared_ptr<arrow::Buffer> bytes_;  // keeps a buffer source's bytes alive
  Opened opened_;
  std::int64_t batch_size_;
  std::size_t window_size_;
  std::optional<std::size_t> record_bound_;  // the most bytes a record takes
  BlockBuffer expanded_room_;
  // The block's expanded bytes not decoded yet, all of them unless an expander
  // still has more.
  Cursor cursor_;
  std::unique_ptr<BlockExpander> expander_;
  std::size_t expanded_ = 0;  // bytes of the block expanded so far
  std::int64_t count_ = 0;    // the block's records
  std::int64_t records_left_ = 0;
  std::int64_t whole_records_ = 0;  // of them, those known to lie whole in view
  std::size_t blocks_ = 0;
  bool done_ = false;
};

// Failures before the stream exists are reported as the columnar library's.
Result<BatchStream> start(std::unique_ptr<Source> source, std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size,
                          std::size_t window) {
  auto opened = open_container(*source);
  if (!opened.ok()) {
    auto error = std::move(opened).error();
    if (const auto* other = error.as<TransporterError::Other>()) return TransporterError::Arrow{other->message};
    return error;
  }
  auto schema = opened->arrow_schema;
  return BatchStream{std::move(schema),
                     std::make_unique<ContainerBatches>(std::move(source), std::move(bytes), std::move(opened).value(),
                                                        batch_size, window)};
}

}  // namespace

Result<BatchStream> decode_file(const std::string& path, std::size_t batch_size, std::size_t window) {
  QV_TRY(auto source, FileSource::open(path));
  return start(std::move(source), nullptr, batch_size, window);
}

Result<BatchStream> decode_buffer(std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size, std::size_t window) {
  std::span<const std::uint8_t> view;
  if (bytes) view = {bytes->data(), static_cast<std::size_t>(bytes->size())};
  return start(std::make_unique<BufferSource>(view), std::move(bytes), batch_size, window);
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
