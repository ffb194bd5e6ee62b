#include "ruzezivadev2/format/csv/block_reader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/csv/converter.h>
#include <arrow/csv/parser.h>
#include <arrow/record_batch.h>
#include <arrow/util/future.h>
#include <arrow/util/thread_pool.h>

#include "ruzezivadev2/format/batches.h"

namespace qv_zederud::ruzezivadev2::format::csv {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;
using Batches = std::vector<Batch>;

constexpr int64_t kBlockBytes = int64_t{1} << 20;

std::string_view view_of(const arrow::Buffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(buffer.size())};
}

// The batches of one block of whole records: each parser takes at most
// Arrow's limit of rows, so a block of many short records makes several.
arrow::Result<Batches> parse_block(const BlockReading& reading, const std::shared_ptr<arrow::Buffer>& block) {
  Batches out;
  std::string_view rest = view_of(*block);
  const int32_t columns = reading.schema->num_fields();
  while (!rest.empty()) {
    arrow::csv::BlockParser parser(arrow::default_memory_pool(), reading.parse, columns);
    uint32_t used = 0;
    ARROW_RETURN_NOT_OK(parser.ParseFinal(rest, &used));
    if (used == 0) return arrow::Status::Invalid("CSV parse error: the parser made no progress");
    rest.remove_prefix(used);
    if (parser.num_rows() == 0) continue;
    arrow::ArrayVector arrays;
    for (int32_t i = 0; i < columns; ++i) {
      ARROW_ASSIGN_OR_RAISE(auto converter, arrow::csv::Converter::Make(reading.schema->field(i)->type(),
                                                                        reading.convert));
      ARROW_ASSIGN_OR_RAISE(auto array, converter->Convert(parser, i));
      arrays.push_back(std::move(array));
    }
    out.push_back(arrow::RecordBatch::Make(reading.schema, parser.num_rows(), std::move(arrays)));
  }
  return out;
}

// The block without its first record (and any empty lines before it).
arrow::Result<std::shared_ptr<arrow::Buffer>> without_header(const BlockReading& reading,
                                                             const std::shared_ptr<arrow::Buffer>& block) {
  arrow::csv::BlockParser parser(arrow::default_memory_pool(), reading.parse, -1, -1, 1);
  uint32_t used = 0;
  ARROW_RETURN_NOT_OK(parser.ParseFinal(view_of(*block), &used));
  return arrow::SliceBuffer(block, used);
}

class BlockBatches final : public BatchIterator {
 public:
  BlockBatches(std::shared_ptr<RecordBlocks> blocks, BlockReading reading)
      : reading_(std::make_shared<const BlockReading>(std::move(reading))),
        batch_size_(static_cast<int64_t>(std::max<std::size_t>(reading_->batch_size, 1))),
        window_(2 * static_cast<std::size_t>(std::max(arrow::GetCpuThreadPoolCapacity(), 1))),
        producer_([this, blocks = std::move(blocks)] { produce(*blocks); }) {}

  ~BlockBatches() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    producer_.join();  // blocks still being parsed finish on their own and are dropped
  }

  Result<Batch> next() override {
    if (failure_) return *failure_;
    while (index_ == current_.size()) {
      arrow::Future<Batches> parsed;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || produced_; });
        if (queue_.empty()) return Batch();
        parsed = std::move(queue_.front());
        queue_.pop_front();
      }
      changed_.notify_all();
      const auto& result = parsed.result();
      if (!result.ok()) {
        failure_ = arrow_error(result.status());
        return *failure_;
      }
      current_ = *result;
      index_ = 0;
      offset_ = 0;
    }
    const Batch& batch = current_[index_];
    const int64_t rows = std::min(batch_size_, batch->num_rows() - offset_);
    Batch out = offset_ == 0 && rows == batch->num_rows() ? batch : batch->Slice(offset_, rows);
    offset_ += rows;
    if (offset_ == batch->num_rows()) {
      ++index_;
      offset_ = 0;
    }
    return out;
  }

 private:
  // Reads the blocks in order and queues their parsing, keeping at most
  // `window_` blocks ahead of the consumer. Ends at the end of the input, at
  // its first failure (queued in its place) or when the stream is dropped.
  void produce(RecordBlocks& blocks) {
    bool first = true;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || queue_.size() < window_; });
        if (stopping_) break;
      }
      arrow::Future<Batches> parsed;
      auto block = read(blocks, first);
      first = false;
      if (block.ok() && !*block) break;  // the end
      if (!block.ok()) {
        parsed = arrow::Future<Batches>::MakeFinished(block.status());
      } else if ((*block)->size() == 0) {
        continue;  // only the header
      } else {
        auto submitted = arrow::internal::GetCpuThreadPool()->Submit(
            [reading = reading_, block = *std::move(block)]() -> arrow::Result<Batches> {
              try {
                return parse_block(*reading, block);
              } catch (const std::exception& e) {
                return arrow::Status::UnknownError("CSV block: ", e.what());
              }
            });
        parsed = submitted.ok() ? *std::move(submitted) : arrow::Future<Batches>::MakeFinished(submitted.status());
      }
      const bool failed = parsed.is_finished() && !parsed.status().ok();
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(parsed));
      }
      changed_.notify_all();
      if (failed) break;
    }
    {
      std::lock_guard lock(mutex_);
      produced_ = true;
    }
    changed_.notify_all();
  }

  // The next block, without the header for the first one; null at the end.
  arrow::Result<std::shared_ptr<arrow::Buffer>> read(RecordBlocks& blocks, bool first) {
    try {
      ARROW_ASSIGN_OR_RAISE(auto block, blocks.Read(kBlockBytes));
      if (block->size() == 0) return nullptr;
      if (first && reading_->skip_header) return without_header(*reading_, block);
      return block;
    } catch (const std::exception& e) {
      return arrow::Status::IOError(e.what());
    }
  }

  std::shared_ptr<const BlockReading> reading_;
  int64_t batch_size_;
  std::size_t window_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<arrow::Future<Batches>> queue_;  // in input order
  bool produced_ = false;                     // no more blocks will be queued
  bool stopping_ = false;

  // The consumer's side.
  Batches current_;
  std::size_t index_ = 0;
  int64_t offset_ = 0;
  std::optional<TransporterError> failure_;

  std::thread producer_;  // last: starts once everything above is in place
};

}  // namespace

std::unique_ptr<BatchIterator> read_blocks(std::shared_ptr<RecordBlocks> blocks, BlockReading reading) {
  return std::make_unique<BlockBatches>(std::move(blocks), std::move(reading));
}

}  // namespace qv_zederud::ruzezivadev2::format::csv
