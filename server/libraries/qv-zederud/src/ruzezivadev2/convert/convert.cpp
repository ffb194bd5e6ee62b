#include "ruzezivadev2/convert/convert.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/util/thread_pool.h>
#include <fmt/format.h>

#include "qv_common/uuid.h"
#include "ruzezivadev2/codec.h"
#include "ruzezivadev2/convert/split.h"
#include "ruzezivadev2/format/decode.h"
#include "ruzezivadev2/format/encode.h"
#include "ruzezivadev2/format/parquet/reader.h"
#include "transporter/interrupt.h"

namespace qv_zederud::ruzezivadev2::convert {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;
using format::BatchIterator;
using format::DecodeOptions;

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

// A task on the shared decode pool. Its result stays with the task when
// nobody waits for it any more, so dropping the handle never blocks.
class DecodeTask {
 public:
  static DecodeTask start(std::function<Result<Decoded>()> work) {
    DecodeTask task;
    auto state = task.state_;
    auto body = [state, work = std::move(work)] {
      auto result = guarded<Decoded>("decode", work);
      std::lock_guard lock(state->mutex);
      state->result.emplace(std::move(result));
      state->done.notify_all();
    };
    if (auto spawned = pool().Spawn(std::move(body)); !spawned.ok()) {
      state->result.emplace(other_error(fmt::format("decode task failed: {}", spawned.ToString())));
    }
    return task;
  }

  Result<Decoded> wait() {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->result.has_value(); });
    return std::move(*state_->result);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<Decoded>> result;
  };

  static arrow::internal::ThreadPool& pool() {
    // Lives as long as the process: pieces left unobserved finish on it.
    static const std::shared_ptr<arrow::internal::ThreadPool> shared =
        arrow::internal::ThreadPool::MakeEternal(static_cast<int>(available_parallelism())).ValueOrDie();
    return *shared;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

Result<Decoded> drain(format::BatchStream stream) {
  Decoded piece;
  Stoppable batches(std::move(stream.batches));
  for (;;) {
    QV_TRY(Batch batch, batches.next());
    if (!batch) return piece;
    piece.rows += static_cast<std::uint64_t>(batch->num_rows());
    piece.batches.push_back(std::move(batch));
  }
}

Result<Decoded> decode_span(const split::Span& span, const DecodeOptions& options) {
  if (const auto* slice = std::get_if<split::Span::Slice>(&span.piece)) {
    QV_TRY(auto stream, format::decode_with_schema(slice->format, slice->name, slice->bytes, options, slice->schema));
    return drain(std::move(stream));
  }
  const auto& groups = std::get<split::Span::RowGroups>(span.piece);
  QV_TRY(auto stream, format::parquet::decode_row_groups(groups.bytes, groups.row_groups, options.batch_size));
  return drain(std::move(stream));
}

// The pieces of a source that can be cut; nothing when it is converted whole.
Result<std::optional<std::vector<split::Span>>> cut(Format format, const std::string& name,
                                                    const std::shared_ptr<arrow::Buffer>& bytes,
                                                    const DecodeOptions& options, std::size_t parts) {
  using Spans = std::optional<std::vector<split::Span>>;
  switch (format) {
    case Format::Parquet: return split::split_row_groups(bytes, parts);
    case Format::Avro: return split::split_avro(name, bytes, parts);
    case Format::Ndjson: return split::split_lines(format, name, bytes, parts, true, options.infer_records);
    case Format::Text: return split::split_lines(format, name, bytes, parts, false, 0);
    case Format::Csv:
    case Format::Excel:
    case Format::Ebcdic: break;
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

std::size_t available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 4;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<std::size_t>(count) : 4;
}

Result<Converted> sequential_convert(Format source_format, const std::string& name,
                                     std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                                     Format target_format, CsvTarget csv) {
  return guarded<Converted>("convert", [&]() -> Result<Converted> {
    QV_TRY(auto stream, format::decode_with_schema(source_format, name, std::move(bytes), options));
    auto rows = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto batches = format::count_rows(std::make_unique<Stoppable>(std::move(stream.batches)), rows);
    QV_TRY(auto encoded, format::encode_batches(target_format, stream.schema, *batches, csv.has_header, csv.delimiter));
    return Converted{std::move(encoded), rows->load()};
  });
}

Result<Converted> ranged_convert(Format source_format, const std::string& name, std::shared_ptr<arrow::Buffer> bytes,
                                 const DecodeOptions& options, Format target_format, CsvTarget csv) {
  const std::size_t parts = available_parallelism();
  const auto whole = [&] { return sequential_convert(source_format, name, bytes, options, target_format, csv); };
  if (parts < 2) return whole();
  QV_TRY(auto spans, cut(source_format, name, bytes, options, parts));
  if (!spans) return whole();

  QV_TRY(Decoded decoded, decode_spans(std::move(*spans), options));
  if (decoded.batches.empty()) return whole();
  return guarded<Converted>("encode", [&]() -> Result<Converted> {
    const auto schema = decoded.batches.front()->schema();
    QV_TRY(auto encoded,
           format::encode_batches(target_format, schema, decoded.batches, csv.has_header, csv.delimiter));
    return Converted{std::move(encoded), decoded.rows};
  });
}

Result<Decoded> decode_spans(std::vector<split::Span> spans, const DecodeOptions& options) {
  // All tasks start at once; each owns its span and its options.
  std::vector<DecodeTask> tasks;
  for (auto& span : spans) {
    tasks.push_back(DecodeTask::start([span = std::move(span), options] { return decode_span(span, options); }));
  }
  spans.clear();
  Decoded all;
  for (auto& task : tasks) {
    QV_TRY(Decoded piece, task.wait());
    all.rows += piece.rows;
    all.batches.insert(all.batches.end(), std::make_move_iterator(piece.batches.begin()),
                       std::make_move_iterator(piece.batches.end()));
  }
  return all;
}

Result<std::uint64_t> convert_file_counted(Format source_format, const std::string& name,
                                           const std::filesystem::path& source, const DecodeOptions& options,
                                           Format target_format, const std::filesystem::path& output, CsvTarget csv) {
  QV_TRY(auto stream, format::decode_file(source_format, name, source.string(), options));
  auto rows = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto batches = format::count_rows(std::make_unique<Stoppable>(std::move(stream.batches)), rows);
  QV_TRY_VOID(format::encode_file(target_format, stream.schema, *batches, output.string(), csv.has_header,
                                  csv.delimiter));
  return rows->load();
}

Result<std::uint64_t> convert_files(const std::filesystem::path& source, Format source_format, Codec source_codec,
                                    const std::string& name, const DecodeOptions& options,
                                    const std::filesystem::path& output, Format target_format, Codec target_codec,
                                    CsvTarget csv) {
  Siblings siblings;
  std::filesystem::path read_from = source;
  if (source_codec != Codec::None) {
    read_from = siblings.add(output, "dec");
    QV_TRY_VOID(codec::decompress_file(source_codec, source.string(), read_from.string()));
  }
  const std::filesystem::path write_to = target_codec == Codec::None ? output : siblings.add(output, "raw");
  QV_TRY(const std::uint64_t rows, guarded<std::uint64_t>("convert", [&] {
           return convert_file_counted(source_format, name, read_from, options, target_format, write_to, csv);
         }));
  if (target_codec != Codec::None) QV_TRY_VOID(codec::compress_file(target_codec, write_to.string(), output.string()));
  return rows;
}

std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view tag) {
  return path.parent_path() / fmt::format("{}.{}.{}", path.filename().string(), tag, qv_common::uuid::new_v4_hex());
}

Result<ConvertOutcome> convert_one(const ConvertJob& job) {
  QV_TRY(auto stored, job.source.read_all());
  QV_TRY(auto bytes, codec::decompress_all(job.source_codec, std::move(stored), job.name));
  auto convert = job.ranged ? ranged_convert : sequential_convert;
  QV_TRY(Converted converted, convert(job.source_format, job.name, std::move(bytes), job.options, job.target_format,
                                      job.csv));
  QV_TRY(auto output, codec::compress_all(job.target_codec, std::move(converted.bytes)));
  const auto size = static_cast<std::uint64_t>(output->size());
  QV_TRY_VOID(transporter::interrupt::check());
  QV_TRY_VOID(job.target.write_all(std::move(output)));
  return ConvertOutcome{size, converted.rows};
}

}  // namespace qv_zederud::ruzezivadev2::convert
