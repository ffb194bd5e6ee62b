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

constexpr int64_t kBlockBytes = int64_t{1} << 20;

// Counted eight bytes at a time: this runs on the one thread that reads. Each
// byte of a word adds 1 to its own lane of a tally where it is a line feed;
// the lanes are summed every 255 words, before one can overflow (a
// population count would be a library call without the processor's
// instruction).
std::uint64_t line_feeds(const arrow::Buffer& block) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kFeeds = 0x0A0A0A0A0A0A0A0AULL;
  constexpr std::uint64_t kEvenLanes = 0x00FF00FF00FF00FFULL;
  const std::uint8_t* p = block.data();
  const std::uint8_t* end = p + block.size();
  std::uint64_t count = 0;
  while (end - p >= 8) {
    std::uint64_t tally = 0;
    for (int words = 0; words < 255 && end - p >= 8; ++words, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t x = word ^ kFeeds;  // a zero byte where a line feed was
      // The high bit of each byte of `high` is set unless that byte of x is zero.
      const std::uint64_t high = ((x & kLow7) + kLow7) | x;
      tally += (~high & ~kLow7) >> 7;
    }
    const std::uint64_t pairs = (tally & kEvenLanes) + ((tally >> 8) & kEvenLanes);  // four lanes of 16 bits
    count += (pairs * 0x0001000100010001ULL) >> 48;
  }
  return count + static_cast<std::uint64_t>(std::count(p, end, '\n'));
}

// A block's parse on the CPU pool.
using Parse = transporter::executor::Task<arrow::Result<Batches>>;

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
    for (auto& parse : queue_) parse.cancel();
  }

  Result<Batch> next() override {
    if (failure_) return *failure_;
    while (index_ == current_.size()) {
      if (!reads_here_ && producer_.stalled() && producer_.take_back()) reads_here_ = true;
      if (reads_here_) read_ahead();
      Parse parse;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || produced_; });
        if (queue_.empty()) return Batch();
        parse = std::move(queue_.front());
        queue_.pop_front();
      }
      changed_.notify_all();
      auto result = parse.take();
      if (!result.ok()) {
        failure_ = arrow_error(result.status());
        return *failure_;
      }
      current_ = std::move(*result);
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
    auto block = read(*blocks_, start_);
    if (block.ok() && !*block) return false;  // the end
    Parse parse;
    const bool failed = !block.ok();
    if (failed) {
      parse = Parse::made(block.status());
    } else {
      auto parse_block = [parsing = parsing_, block = *block, start = start_]() -> arrow::Result<Batches> {
        try {
          return parsing->parse(block, start);
        } catch (const std::exception& e) {
          return arrow::Status::UnknownError(parsing->name, ": ", e.what());
        }
      };
      parse = Parse(transporter::executor::Pool::Cpu, std::move(parse_block));
      ++start_.index;
      start_.byte += static_cast<std::uint64_t>((*block)->size());
      if (parsing_->count_lines) start_.lines += line_feeds(**block);
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(parse));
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

  // The next block; null at the end.
  arrow::Result<std::shared_ptr<arrow::Buffer>> read(RecordBlocks& blocks, const BlockStart& start) {
    arrow::Result<std::shared_ptr<arrow::Buffer>> block;
    try {
      block = blocks.Read(kBlockBytes);
    } catch (const std::exception& e) {
      block = arrow::Status::IOError(e.what());
    }
    if (!block.ok()) {
      return parsing_->read_failure ? parsing_->read_failure(block.status(), start) : block.status();
    }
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
  std::deque<Parse> queue_;  // in input order
  bool produced_ = false;    // no more blocks will be queued
  bool stopping_ = false;

  // The consumer's side.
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
