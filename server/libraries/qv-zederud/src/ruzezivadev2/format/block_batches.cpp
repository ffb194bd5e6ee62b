#include "ruzezivadev2/format/block_batches.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/util/thread_pool.h>

#include "ruzezivadev2/format/batches.h"
#include "transporter/executor.h"

namespace qv_zederud::ruzezivadev2::format {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;

using Parse = transporter::executor::Task<arrow::Result<ParsedBlock>>;

// A block's parse on the CPU pool, or the failure to read it.
struct Queued {
  Parse parse;
  std::shared_ptr<arrow::Buffer> block;  // null when the reading failed
  BlockStart start;                      // its lines not counted yet
};

class BlockBatches final : public BatchIterator {
 public:
  BlockBatches(std::shared_ptr<RecordBlocks> blocks, BlockParsing parsing)
      : parsing_(std::make_shared<const BlockParsing>(std::move(parsing))),
        batch_size_(static_cast<int64_t>(std::max<std::size_t>(parsing_->batch_size, 1))),
        window_(2 * static_cast<std::size_t>(std::max(arrow::GetCpuThreadPoolCapacity(), 1))),
        blocks_(std::move(blocks)) {
    producer_ = transporter::executor::start(transporter::executor::Pool::Io, [this] { produce(); });
  }

  ~BlockBatches() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    producer_.cancel();
    // No parse may outlive the stream, or the process's exit could tear
    // Arrow's types down under a parse still running: those under way (a
    // few, each of about 1 MiB) end, with what they hold, and the others
    // never start.
    for (auto& queued : queue_) queued.parse.cancel();
  }

  Result<Batch> next() override {
    if (failure_) return *failure_;
    while (index_ == current_.size()) {
      if (!reads_here_ && producer_.stalled() && producer_.take_back()) reads_here_ = true;
      if (reads_here_) read_ahead();
      Queued queued;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || produced_; });
        if (queue_.empty()) return Batch();
        queued = std::move(queue_.front());
        queue_.pop_front();
      }
      changed_.notify_all();
      auto result = queued.parse.take();
      queued.start.lines = lines_;
      if (!result.ok()) {
        failure_ = arrow_error(located(result.status(), queued));
        return *failure_;
      }
      if (parsing_->left_out)
        for (const auto& [field, feeds] : result->left_out) parsing_->left_out(field, lines_ + feeds);
      lines_ += result->line_feeds;
      current_ = std::move(result->batches);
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
  // On the I/O pool: reads the blocks in order and queues their parsing,
  // keeping at most `window_` blocks ahead of the consumer. Ends at the end of
  // the input, at its first failure (queued in its place) or when the stream
  // is dropped.
  void produce() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || queue_.size() < window_; });
        if (stopping_) break;
      }
      if (!produce_next()) break;
    }
    end_production();
  }

  // On the consumer's thread, once it has taken the producer back: fills the
  // window.
  void read_ahead() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (produced_ || queue_.size() >= window_) return;
      }
      if (!produce_next()) return end_production();
    }
  }

  // Reads the next block and queues its parse; false at the end of the input
  // or after its first failure.
  bool produce_next() {
    auto block = read(*blocks_);
    if (block.ok() && !*block) return false;  // the end
    Queued queued{{}, nullptr, start_};
    const bool failed = !block.ok();
    if (failed) {
      queued.parse = Parse::made(block.status());
    } else {
      queued.block = *block;
      auto parse_block = [parsing = parsing_, block = *block, start = start_] { return parse(*parsing, block, start); };
      queued.parse = Parse(transporter::executor::Pool::Cpu, std::move(parse_block));
      ++start_.index;
      start_.byte += static_cast<std::uint64_t>((*block)->size());
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(queued));
    }
    changed_.notify_all();
    return !failed;
  }

  void end_production() {
    {
      std::lock_guard lock(mutex_);
      produced_ = true;
    }
    changed_.notify_all();
  }

  static arrow::Result<ParsedBlock> parse(const BlockParsing& parsing, const std::shared_ptr<arrow::Buffer>& block,
                                          const BlockStart& start) {
    try {
      return parsing.parse(block, start);
    } catch (const std::exception& e) {
      return arrow::Status::UnknownError(parsing.name, ": ", e.what());
    }
  }

  // The failure of a queued block, once the lines before it are counted.
  arrow::Status located(const arrow::Status& failure, const Queued& queued) const {
    if (!queued.block) return parsing_->read_failure ? parsing_->read_failure(failure, queued.start) : failure;
    if (!parsing_->count_lines) return failure;
    auto again = parse(*parsing_, queued.block, queued.start);
    return again.ok() ? failure : again.status();
  }

  // The next block; null at the end.
  arrow::Result<std::shared_ptr<arrow::Buffer>> read(RecordBlocks& blocks) {
    arrow::Result<std::shared_ptr<arrow::Buffer>> block;
    try {
      block = blocks.Read(static_cast<int64_t>(std::max<std::size_t>(parsing_->block_bytes, 1)));
    } catch (const std::exception& e) {
      block = arrow::Status::IOError(e.what());
    }
    if (!block.ok()) return block.status();
    if ((*block)->size() == 0) return nullptr;
    return block;
  }

  std::shared_ptr<const BlockParsing> parsing_;
  int64_t batch_size_;
  std::size_t window_;

  // The producer's side: on the pool, or on the consumer's thread once it
  // has taken the producer back.
  std::shared_ptr<RecordBlocks> blocks_;
  BlockStart start_;
  bool reads_here_ = false;  // the consumer's own

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;  // in input order
  bool produced_ = false;     // no more blocks will be queued
  bool stopping_ = false;

  // The consumer's side.
  std::uint64_t lines_ = 0;  // line feeds of the blocks taken
  Batches current_;
  std::size_t index_ = 0;
  int64_t offset_ = 0;
  std::optional<TransporterError> failure_;

  transporter::executor::Job producer_;
};

}  // namespace

std::unique_ptr<BatchIterator> parse_blocks(std::shared_ptr<RecordBlocks> blocks, BlockParsing parsing) {
  return std::make_unique<BlockBatches>(std::move(blocks), std::move(parsing));
}

}  // namespace qv_zederud::ruzezivadev2::format
