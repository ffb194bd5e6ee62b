#include "ruzezivadev2/convert/convert.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/util/byte_size.h>
#include <fmt/format.h>

#include "qv_common/uuid.h"
#include "ruzezivadev2/codec/codec.h"
#include "ruzezivadev2/convert/split.h"
#include "ruzezivadev2/format/dispatch/decode.h"
#include "ruzezivadev2/format/dispatch/encode.h"
#include "ruzezivadev2/format/dispatch/entries.h"
#include "ruzezivadev2/format/parquet/reader.h"
#include "transporter/executor.h"
#include "transporter/interrupt.h"

namespace qv_zederud::ruzezivadev2::convert {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;
using format::BatchIterator;
using format::DecodeOptions;
using format::EncodeOptions;
namespace dispatch = format::dispatch;

// Runs `work`, turning an exception that escapes it into `Other` with the
// task's failure message ("decode task failed: ...").
template <class T>
Result<T> guarded(std::string_view task, const std::function<Result<T>()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return other_error(fmt::format("{} task failed: {}", task, e.what()));
  } catch (...) {
    return other_error(fmt::format("{} task failed: unknown exception", task));
  }
}

// Batches that stop with an Interrupted error once the run is asked to stop.
class Stoppable final : public BatchIterator {
 public:
  explicit Stoppable(std::unique_ptr<BatchIterator> batches) : batches_(std::move(batches)) {}
  Result<Batch> next() override {
    QV_TRY_VOID(transporter::interrupt::check());
    return batches_->next();
  }

 private:
  std::unique_ptr<BatchIterator> batches_;
};

std::int64_t bytes_of(const arrow::RecordBatch& batch) {
  auto bytes = arrow::util::ReferencedBufferSize(batch);
  return bytes.ok() ? *bytes : 0;
}

// The bytes of decoded batches that the pieces of one source hold, not yet
// taken, bounded: a piece goes on while the pieces from the one being taken
// from to itself hold at most the bound. The piece being taken from holds the
// bound alone, so it never waits for a consumer that waits for it, and the
// pieces after it decode ahead with what is left. Once a batch past the bound
// is seen (and until a first batch tells the size of batches), nothing is
// decoded ahead: only the piece being taken from decodes, one batch at a time,
// when the consumer has asked for it, no batch is queued and no other is being
// decoded. A batch the consumer took is held until it asks for the next.
class Ahead {
 public:
  Ahead(std::size_t pieces, std::int64_t bound) : held_(pieces, 0), bound_(bound) {}

  // Waits until `piece` may decode its next batch, or it is abandoned; the
  // batch then counts as being decoded until decoded() is called.
  void decoding(std::size_t piece, const std::atomic<bool>& abandoned) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned || may_decode(piece); });
    ++decoding_;
  }
  // The batch being decoded for `piece` is queued (`bytes`), or there was
  // none (nothing: the piece ended or failed).
  void decoded(std::size_t piece, std::optional<std::int64_t> bytes) {
    {
      std::lock_guard lock(mutex_);
      --decoding_;
      if (bytes) {
        held_[piece] += *bytes;
        largest_ = std::max(largest_.value_or(0), *bytes);
      }
    }
    changed_.notify_all();
  }
  // The consumer asks for a batch of `piece`: the one it took before is done.
  void asking(std::size_t piece) {
    {
      std::lock_guard lock(mutex_);
      taking_ = piece;
      holding_ = false;
    }
    changed_.notify_all();
  }
  void taken(std::size_t piece, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    held_[piece] -= bytes;
    holding_ = true;
  }
  // After a piece is abandoned: taking the lock first, so that a piece
  // about to wait sees it or is woken.
  void wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

 private:
  bool may_decode(std::size_t piece) const {
    if (!largest_ || *largest_ > bound_) return piece == taking_ && !holding_ && held_[piece] == 0 && decoding_ == 0;
    std::int64_t held = 0;
    for (std::size_t i = taking_; i <= piece; ++i) held += held_[i];
    return held <= bound_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> held_;  // queued, by piece
  const std::int64_t bound_;
  std::size_t taking_ = 0;               // the piece taken from last: those before it hold nothing
  bool holding_ = false;                 // the consumer, the batch it took last
  std::size_t decoding_ = 0;             // batches being decoded
  std::optional<std::int64_t> largest_;  // the largest batch decoded so far
};

// The batches of all pieces in piece order, each handed out as soon as its
// piece has decoded it; the first failure, in piece order, ends the stream.
// `running` workers on the I/O pool (a piece's reader may wait for Arrow's
// CPU pool) each take the first piece no one has taken, decode it ahead of
// the consumer as far as `Ahead` lets it, then take the next: at most
// `running` pieces decode at once, in piece order, and together they hold at
// most `ahead_bytes` of batches not yet taken. When no worker can run (every
// thread of the pool busy), the consumer decodes the piece it needs itself,
// batch by batch as it takes them. Dropping the stream stops the workers at
// their next batch and waits for them, so no decoding (nor the parses it left
// on Arrow's CPU pool) outlives the stream: work still running when the
// process exits would race the teardown of Arrow's statics.
class InPieceOrder final : public BatchIterator {
 public:
  InPieceOrder(std::vector<format::PieceOpener> openers, std::int64_t ahead_bytes, std::size_t running)
      : shared_(std::make_shared<Shared>(std::move(openers), ahead_bytes)) {
    const std::size_t workers = std::min(std::max<std::size_t>(running, 1), shared_->pieces.size());
    for (std::size_t i = 0; i < workers; ++i) {
      workers_.push_back(transporter::executor::start(transporter::executor::Pool::Io, [shared = shared_] {
        while (const auto index = shared->claim()) shared->decode(*index);
      }));
    }
  }
  InPieceOrder(const InPieceOrder&) = delete;
  InPieceOrder& operator=(const InPieceOrder&) = delete;
  ~InPieceOrder() override {
    shared_->abandoned = true;
    shared_->ahead.wake();
    for (auto& worker : workers_) worker.cancel();
  }

  Result<Batch> next() override {
    while (current_ < shared_->pieces.size()) {
      shared_->ahead.asking(current_);
      auto batch = take();
      if (!batch.ok()) {
        failed_ = true;
        return batch;
      }
      if (*batch) {
        rows_ += static_cast<std::uint64_t>((*batch)->num_rows());
        return batch;
      }
      ++current_;
    }
    return Batch();
  }

  std::uint64_t rows() const { return rows_; }
  // Whether the stream ended with the failure of a piece.
  bool failed() const { return failed_; }

 private:
  struct Queued {
    Batch batch;
    std::int64_t bytes;
  };
  struct Piece {
    format::PieceOpener open;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Queued> batches;
    bool ended = false;
    std::optional<TransporterError> failure;
  };
  struct Shared {
    Shared(std::vector<format::PieceOpener> openers, std::int64_t ahead_bytes)
        : pieces(openers.size()), ahead(openers.size(), ahead_bytes) {
      for (std::size_t i = 0; i < openers.size(); ++i) pieces[i].open = std::move(openers[i]);
    }

    // The first piece no one has taken, now taken.
    std::optional<std::size_t> claim() {
      const std::size_t index = unclaimed.fetch_add(1);
      if (index >= pieces.size() || abandoned) return std::nullopt;
      return index;
    }
    // Takes piece `index` when it is the first no one has taken.
    bool claim_if_first(std::size_t index) {
      std::size_t expected = index;
      return unclaimed.compare_exchange_strong(expected, index + 1);
    }

    // Decodes piece `index` into its queue.
    void decode(std::size_t index) {
      Piece& piece = pieces[index];
      const auto decoded = guarded<bool>("decode", [&]() -> Result<bool> {
        QV_TRY(auto stream, std::exchange(piece.open, nullptr)());
        Stoppable batches(std::move(stream.batches));
        while (!abandoned) {
          ahead.decoding(index, abandoned);
          auto batch = abandoned ? Result<Batch>(Batch()) : guarded<Batch>("decode", [&] { return batches.next(); });
          if (!batch.ok() || !*batch) {
            ahead.decoded(index, std::nullopt);
            if (!batch.ok()) return std::move(batch).error();
            return true;
          }
          const std::int64_t bytes = bytes_of(**batch);
          {
            std::lock_guard lock(piece.mutex);
            piece.batches.push_back({std::move(*batch), bytes});
          }
          ahead.decoded(index, bytes);
          piece.changed.notify_all();
        }
        return false;
      });
      std::lock_guard lock(piece.mutex);
      if (!decoded.ok()) piece.failure.emplace(decoded.error());
      piece.ended = true;
      piece.changed.notify_all();
    }

    std::vector<Piece> pieces;
    Ahead ahead;
    std::atomic<std::size_t> unclaimed = 0;
    std::atomic<bool> abandoned = false;
  };

  // The current piece's next batch, null after its last one, or its failure
  // once the batches before it have been taken.
  Result<Batch> take() {
    if (!here_ && shared_->unclaimed == current_ && no_worker_can_run() && shared_->claim_if_first(current_)) {
      here_ = guarded<std::unique_ptr<BatchIterator>>("decode", [&]() -> Result<std::unique_ptr<BatchIterator>> {
        QV_TRY(auto stream, std::exchange(shared_->pieces[current_].open, nullptr)());
        return std::unique_ptr<BatchIterator>(std::make_unique<Stoppable>(std::move(stream.batches)));
      });
    }
    if (here_) {
      auto batch =
          here_->ok() ? guarded<Batch>("decode", [&] { return (**here_)->next(); }) : Result<Batch>(here_->error());
      if (batch.ok() && !*batch) here_.reset();
      return batch;
    }
    Piece& piece = shared_->pieces[current_];
    std::unique_lock lock(piece.mutex);
    piece.changed.wait(lock, [&] { return !piece.batches.empty() || piece.ended; });
    if (!piece.batches.empty()) {
      Queued queued = std::move(piece.batches.front());
      piece.batches.pop_front();
      lock.unlock();
      shared_->ahead.taken(current_, queued.bytes);
      return std::move(queued.batch);
    }
    if (piece.failure) return *piece.failure;
    return Batch();
  }

  // Takes back the workers that no thread has started and none was free
  // for; whether none is left. (A worker only ends once every piece is
  // taken.)
  bool no_worker_can_run() {
    std::erase_if(workers_, [](auto& worker) { return worker.stalled() && worker.take_back(); });
    return workers_.empty();
  }

  std::shared_ptr<Shared> shared_;
  std::vector<transporter::executor::Job> workers_;
  std::size_t current_ = 0;
  // The current piece, decoded here when no worker could take it.
  std::optional<Result<std::unique_ptr<BatchIterator>>> here_;
  std::uint64_t rows_ = 0;
  bool failed_ = false;
};

// See read_ahead.
class ReadAhead final : public BatchIterator {
 public:
  ReadAhead(std::unique_ptr<BatchIterator> source, std::int64_t ahead_bytes)
      : source_(std::move(source)), ahead_bytes_(ahead_bytes) {
    reader_ = transporter::executor::start(transporter::executor::Pool::Io, [this] {
      for (;;) {
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stopping_ || may_read(); });
          if (stopping_) return;
        }
        if (!read_one()) return;
      }
    });
  }

  ~ReadAhead() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    reader_.cancel();
  }

  Result<Batch> next() override {
    if (!reads_here_ && reader_.stalled() && reader_.take_back()) reads_here_ = true;
    std::unique_lock lock(mutex_);
    holding_ = false;
    changed_.notify_all();
    if (reads_here_ && queue_.empty() && !ended_) {
      lock.unlock();
      read_one();
      lock.lock();
    }
    changed_.wait(lock, [&] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return failure_ ? Result<Batch>(*failure_) : Batch();
    auto [batch, bytes] = std::move(queue_.front());
    queue_.pop_front();
    held_ -= bytes;
    holding_ = true;
    lock.unlock();
    changed_.notify_all();
    return std::move(batch);
  }

 private:
  // As the pieces of decode_in_order: once a batch past the bound is seen,
  // nothing is read ahead of the consumer.
  bool may_read() const {
    if (largest_ > ahead_bytes_) return held_ == 0 && !holding_;
    return held_ < ahead_bytes_;
  }

  // Reads the next batch into the queue; false at the end or a failure.
  bool read_one() {
    auto item = guarded<Batch>("decode", [&] { return source_->next(); });
    const bool more = item.ok() && *item;
    {
      std::lock_guard lock(mutex_);
      if (!item.ok()) failure_.emplace(std::move(item).error());
      if (more) {
        const std::int64_t bytes = bytes_of(**item);
        held_ += bytes;
        largest_ = std::max(largest_, bytes);
        queue_.emplace_back(std::move(*item), bytes);
      } else {
        ended_ = true;
      }
    }
    changed_.notify_all();
    return more;
  }

  std::unique_ptr<BatchIterator> source_;
  const std::int64_t ahead_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<Batch, std::int64_t>> queue_;
  std::int64_t held_ = 0;     // queued
  bool holding_ = false;      // the consumer, the batch it took last
  std::int64_t largest_ = 0;  // the largest batch read so far
  bool ended_ = false;
  bool stopping_ = false;
  std::optional<TransporterError> failure_;
  bool reads_here_ = false;
  transporter::executor::Job reader_;
};

// A batch already taken from `rest`, handed out before the others.
class FirstThen final : public BatchIterator {
 public:
  FirstThen(Batch first, BatchIterator& rest) : first_(std::move(first)), rest_(rest) {}
  Result<Batch> next() override {
    if (first_) return std::exchange(first_, nullptr);
    return rest_.next();
  }

 private:
  Batch first_;
  BatchIterator& rest_;
};

// The pieces of a source that can be cut; nothing when it is converted whole.
Result<std::optional<std::vector<split::Span>>> cut(Format format, const std::string& name,
                                                    const std::shared_ptr<arrow::Buffer>& bytes,
                                                    const DecodeOptions& options, std::size_t parts) {
  using Spans = std::optional<std::vector<split::Span>>;
  using format::SplitBy;
  switch (dispatch::format_entry(format).split) {
    case SplitBy::RowGroups: return split::split_row_groups(bytes, parts);
    case SplitBy::AvroBlocks: return split::split_avro(name, bytes, parts);
    case SplitBy::JsonLines: return split::split_lines(format, name, bytes, parts, true, options.infer_records);
    case SplitBy::Lines: return split::split_lines(format, name, bytes, parts, false, 0);
    case SplitBy::Whole: break;
  }
  return Spans{};
}

// Removes the files it holds when it goes, ignoring failures.
class Siblings {
 public:
  Siblings() = default;
  Siblings(const Siblings&) = delete;
  Siblings& operator=(const Siblings&) = delete;
  ~Siblings() {
    for (const auto& path : paths_) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }

  std::filesystem::path add(const std::filesystem::path& output, std::string_view tag) {
    auto path = sibling_path(output, tag);
    paths_.push_back(path);
    leftovers_.emplace_back(path.string());
    return path;
  }

 private:
  std::vector<std::filesystem::path> paths_;
  std::vector<transporter::interrupt::Leftover> leftovers_;
};

}  // namespace

std::shared_ptr<arrow::Buffer> Converted::bytes() const {
  if (pieces.size() == 1) return pieces.front();
  auto joined = arrow::ConcatenateBuffers(pieces);
  if (!joined.ok()) throw std::bad_alloc();
  return std::move(joined).ValueUnsafe();
}

std::size_t available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 4;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<std::size_t>(count) : 4;
}

Result<Converted> sequential_convert(Format source_format, const std::string& name,
                                     std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                                     Format target_format, const EncodeOptions& encode, std::size_t output_limit,
                                     Codec target_codec) {
  return guarded<Converted>("convert", [&]() -> Result<Converted> {
    QV_TRY(auto stream, dispatch::decode_with_schema(source_format, name, std::move(bytes), options));
    auto rows = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto batches = dispatch::count_rows(std::make_unique<Stoppable>(std::move(stream.batches)), rows);
    QV_TRY(auto encoded,
           dispatch::encode_pieces_within(target_format, stream.schema, *batches, encode, output_limit, target_codec));
    if (!encoded) return Converted{{}, rows->load(), true};
    return Converted{std::move(*encoded), rows->load()};
  });
}

Result<Converted> ranged_convert(Format source_format, const std::string& name, std::shared_ptr<arrow::Buffer> bytes,
                                 const DecodeOptions& options, Format target_format, const EncodeOptions& encode,
                                 std::size_t output_limit, Codec target_codec) {
  const std::size_t parts = available_parallelism();
  const auto whole = [&] {
    return sequential_convert(source_format, name, bytes, options, target_format, encode, output_limit, target_codec);
  };
  if (parts < 2) return whole();
  QV_TRY(auto spans, cut(source_format, name, bytes, options, parts));
  if (!spans) return whole();

  // The writer takes each batch as soon as its piece has decoded it.
  InPieceOrder pieces(split::openers(std::move(*spans), options), kDecodedAheadBytes, parts);
  QV_TRY(Batch first, pieces.next());
  if (!first) return whole();
  FirstThen batches(first, pieces);
  auto encoded = guarded<Converted>("encode", [&]() -> Result<Converted> {
    QV_TRY(auto bytes,
           dispatch::encode_pieces_within(target_format, first->schema(), batches, encode, output_limit, target_codec));
    if (!bytes) return Converted{{}, pieces.rows(), true};
    return Converted{std::move(*bytes), pieces.rows()};
  });
  if (!encoded.ok() && !pieces.failed()) {
    // The writer failed first: a piece that fails to decode still goes first,
    // as when every piece is decoded before anything is encoded.
    while (true) {
      auto rest = pieces.next();
      if (!rest.ok()) return std::move(rest).error();
      if (!*rest) break;
    }
  }
  return encoded;
}

std::unique_ptr<BatchIterator> read_ahead(std::unique_ptr<BatchIterator> source, std::int64_t ahead_bytes) {
  return std::make_unique<ReadAhead>(std::move(source), ahead_bytes);
}

std::unique_ptr<BatchIterator> decode_in_order(std::vector<format::PieceOpener> pieces, std::size_t running,
                                               std::int64_t ahead_bytes) {
  return std::make_unique<InPieceOrder>(std::move(pieces), ahead_bytes, running);
}

Result<Decoded> decode_spans(std::vector<split::Span> spans, const DecodeOptions& options) {
  const std::size_t count = spans.size();
  InPieceOrder pieces(split::openers(std::move(spans), options), kDecodedAheadBytes, count);
  Decoded all;
  for (;;) {
    QV_TRY(Batch batch, pieces.next());
    if (!batch) break;
    all.batches.push_back(std::move(batch));
  }
  all.rows = pieces.rows();
  return all;
}

Result<std::uint64_t> convert_file_counted(Format source_format, const std::string& name,
                                           const std::filesystem::path& source, const DecodeOptions& options,
                                           Format target_format, const std::filesystem::path& output,
                                           const EncodeOptions& encode, transporter::Writeback writeback,
                                           Codec target_codec) {
  const auto& entry = dispatch::format_entry(source_format);
  format::BatchStream stream;
  if (entry.read_file_pieces) {
    QV_TRY(auto pieces, entry.read_file_pieces(source.string(), options));
    stream.schema = std::move(pieces.schema);
    stream.batches = decode_in_order(std::move(pieces.open), std::min(kFilePiecesAtOnce, available_parallelism()));
  } else {
    QV_TRY(stream, dispatch::decode_file(source_format, name, source.string(), options));
    if (entry.read_ahead) stream.batches = read_ahead(std::move(stream.batches));
  }
  auto rows = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto batches = dispatch::count_rows(std::make_unique<Stoppable>(std::move(stream.batches)), rows);
  QV_TRY_VOID(
      dispatch::encode_file(target_format, stream.schema, *batches, output.string(), encode, writeback, target_codec));
  return rows->load();
}

Result<std::uint64_t> convert_files(const std::filesystem::path& source, Format source_format, Codec source_codec,
                                    const std::string& name, const DecodeOptions& options,
                                    const std::filesystem::path& output, Format target_format, Codec target_codec,
                                    const EncodeOptions& encode) {
  Siblings siblings;
  std::filesystem::path read_from = source;
  if (source_codec != Codec::None) {
    read_from = siblings.add(output, "dec");
    QV_TRY_VOID(codec::decompress_file(source_codec, source.string(), read_from.string()));
  }
  // The output, compressed as it is written, is only moved or copied from here.
  return guarded<std::uint64_t>("convert", [&] {
    return convert_file_counted(source_format, name, read_from, options, target_format, output, encode,
                                transporter::Writeback::Behind, target_codec);
  });
}

std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view tag) {
  return path.parent_path() / fmt::format("{}.{}.{}", path.filename().string(), tag, qv_common::uuid::new_v4_hex());
}

Result<std::optional<ConvertOutcome>> convert_one(const ConvertJob& job) {
  using Outcome = std::optional<ConvertOutcome>;
  QV_TRY(auto stored, job.source.read_all());
  QV_TRY(auto bytes, codec::decompress_within(job.source_codec, std::move(stored), job.name, job.memory_limit));
  if (!bytes) return Outcome();
  auto convert = job.ranged ? ranged_convert : sequential_convert;
  QV_TRY(Converted converted, convert(job.source_format, job.name, std::move(*bytes), job.options, job.target_format,
                                      job.encode, job.memory_limit, job.target_codec));
  if (converted.past_limit) return Outcome();
  const arrow::BufferVector output = std::move(converted.pieces);  // compressed as it was encoded
  std::uint64_t size = 0;
  for (const auto& piece : output) size += static_cast<std::uint64_t>(piece->size());
  QV_TRY_VOID(transporter::interrupt::check());
  QV_TRY_VOID(job.target.write_all(output));
  return Outcome(ConvertOutcome{size, converted.rows});
}

}  // namespace qv_zederud::ruzezivadev2::convert
