#include "ruzezivadev2/format/excel/reader.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <limits>

#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "ruzezivadev2/format/excel/assembler.h"
#include "ruzezivadev2/format/excel/cell_spool.h"
#include "ruzezivadev2/format/excel/cells.h"
#include "transporter/executor.h"
#include "transporter/memory_streams.h"

namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;

constexpr std::size_t kChannelCapacity = 2;
constexpr std::uint32_t kReservedColumns = 1024;

// Batches, or one final error, from the decode job to the consumer.
class Channel {
 public:
  // Waits while the channel is full; false once the consumer has gone.
  bool send(Result<Batch> item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return dropped_ || items_.size() < capacity_; });
    if (dropped_) return false;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  // The sender is done; the consumer sees the end after the items sent.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // The next item; a null batch once the sender is done and nothing is left.
  Result<Batch> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return Batch{};
    Result<Batch> item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
  }

  // For a decoder that runs on the consumer's thread: sends never wait.
  void unbound() {
    std::lock_guard lock(mutex_);
    capacity_ = std::numeric_limits<std::size_t>::max();
  }

  // The consumer has gone: a waiting or later send returns false.
  void drop() {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    items_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result<Batch>> items_;
  std::size_t capacity_ = kChannelCapacity;
  bool closed_ = false;
  bool dropped_ = false;
};

// The consumer's end, which waits for the decode job when it goes: the job
// stops at its next send. When the I/O pool has no thread for the job, the
// consumer decodes the sheet itself, into a channel without bound.
class ChannelBatches final : public BatchIterator {
 public:
  ChannelBatches(std::shared_ptr<Channel> channel, transporter::executor::Job decoding)
      : channel_(std::move(channel)), decoding_(std::move(decoding)) {}
  ~ChannelBatches() override {
    channel_->drop();
    decoding_.cancel();
  }
  Result<Batch> next() override {
    if (decoding_.stalled()) {
      if (auto decode_here = decoding_.take_back()) {
        channel_->unbound();
        decode_here();
      }
    }
    return channel_->receive();
  }

 private:
  std::shared_ptr<Channel> channel_;
  transporter::executor::Job decoding_;
};

// What the first pass hands to the second.
struct Resolved {
  std::string sheet;
  std::vector<Verdict> verdicts;
  std::shared_ptr<arrow::Schema> schema;
  std::uint32_t first_data_row = 0;
};

class FirstPass final : public CellSink {
 public:
  FirstPass(bool has_header, std::string sheet, CellSpool& spool)
      : has_header_(has_header), sheet_(std::move(sheet)), spool_(spool) {}

  void dimension(std::uint32_t columns) override {
    std::uint32_t reserve = std::min(columns, kReservedColumns);
    names_.reserve(reserve);
    verdicts_.reserve(reserve);
  }

  Status cell(const Cell& cell) override {
    if (cell.col >= kMaxColumns)
      return TransporterError::Excel{fmt::format("sheet '{}' has a cell in column {} ({}); at most {} columns are read",
                                                 sheet_, cell.col + 1, cell_name(cell.row, cell.col), kMaxColumns)};
    spool_.keep(cell);
    if (!seen_) {
      seen_ = true;
      first_row_ = cell.row;
    }
    columns_ = std::max(columns_, cell.col + 1);
    if (has_header_ && cell.row == first_row_) {
      if (names_.size() <= cell.col) names_.resize(cell.col + 1);
      names_[cell.col] = render(cell);
    } else {
      if (verdicts_.size() <= cell.col) verdicts_.resize(cell.col + 1);
      verdicts_[cell.col] = merge(verdicts_[cell.col], verdict_of(cell));
    }
    return {};
  }

  Resolved resolve() {
    std::uint32_t columns = std::max<std::uint32_t>(columns_, 1);
    names_.resize(columns);
    verdicts_.resize(columns);
    std::vector<std::string> names = field_names(names_);
    Resolved out;
    out.sheet = sheet_;
    arrow::FieldVector fields;
    for (std::uint32_t i = 0; i < columns; ++i) {
      Verdict verdict = verdicts_[i].value_or(Verdict::Utf8);
      out.verdicts.push_back(verdict);
      fields.push_back(arrow::field(names[i], arrow_type(verdict), true));
    }
    out.schema = arrow::schema(std::move(fields));
    out.first_data_row = !seen_ ? 0 : has_header_ ? first_row_ + 1 : first_row_;
    return out;
  }

 private:
  bool has_header_;
  std::string sheet_;
  CellSpool& spool_;
  bool seen_ = false;
  std::uint32_t first_row_ = 0;
  std::uint32_t columns_ = 0;
  std::vector<std::optional<std::string>> names_;
  std::vector<std::optional<Verdict>> verdicts_;
};

class SecondPass final : public CellSink {
 public:
  SecondPass(const Resolved& resolved, std::size_t batch_size, Channel& channel)
      : resolved_(resolved),
        assembler_(resolved.schema, resolved.verdicts, batch_size),
        slots_(resolved.verdicts.size()),
        channel_(channel),
        last_pushed_(static_cast<std::int64_t>(resolved.first_data_row) - 1) {}

  Status cell(const Cell& cell) override {
    if (cell.row < resolved_.first_data_row) return {};
    if (cell.col >= slots_.size())
      return other_error(fmt::format(
          "excel: sheet '{}' has a cell at column {} but its schema resolved to {} column(s) — the workbook changed "
          "between passes",
          resolved_.sheet, cell.col + 1, slots_.size()));
    if (!pending_ || cell.row != *pending_) {
      if (pending_) QV_TRY_VOID(push_pending());
      // Rows are ascending in any sane sheet; measuring gaps from the highest
      // row pushed keeps a sheet whose rows jump back and forth from making
      // blank rows without end.
      for (std::int64_t row = last_pushed_ + 1; row < cell.row; ++row) {
        QV_TRY_VOID(assembler_.push_blank_row());
        last_pushed_ = row;
        QV_TRY_VOID(send_if_full());
      }
      pending_ = cell.row;
    }
    slot_of(resolved_.verdicts[cell.col], cell, slots_[cell.col]);
    return {};
  }

  Status finish() {
    if (pending_) QV_TRY_VOID(push_pending());
    if (assembler_.rows() > 0) return send_batch();
    return {};
  }

  // Whether the read ended because the consumer has gone.
  bool stopped() const { return stopped_; }

 private:
  Status push_pending() {
    QV_TRY_VOID(assembler_.push_row(slots_));
    last_pushed_ = std::max<std::int64_t>(last_pushed_, *pending_);
    return send_if_full();
  }

  Status send_if_full() { return assembler_.full() ? send_batch() : Status{}; }

  Status send_batch() {
    QV_TRY(Batch batch, assembler_.take_batch());
    if (channel_.send(std::move(batch))) return {};
    stopped_ = true;
    return other_error("the consumer has gone");
  }

  const Resolved& resolved_;
  Assembler assembler_;
  std::vector<Slot> slots_;
  Channel& channel_;
  std::optional<std::uint32_t> pending_;
  std::int64_t last_pushed_;
  bool stopped_ = false;
};

// Everything the decode thread owns.
struct Decoder {
  Workbook workbook;
  Sheet sheet;
  Resolved resolved;
  CellSpool cells;  // of the first pass; the sheet is read again when incomplete
  std::size_t batch_size;
  std::shared_ptr<Channel> channel;

  void run() {
    SecondPass pass(resolved, batch_size, *channel);
    Status status = cells.complete() ? cells.drain(pass) : workbook.read_cells(sheet, pass);
    if (status.ok()) status = pass.finish();
    if (!status.ok() && !pass.stopped()) channel->send(std::move(status).error());
  }
};

// The decode job: nothing thrown may leave it. Its thread is named while it
// runs, so that it shows in a list of the process's threads.
void run_decoder(Decoder& decoder) {
  char pool_name[16] = {};
  pthread_getname_np(pthread_self(), pool_name, sizeof pool_name);
  pthread_setname_np(pthread_self(), "xlsx-decode");
  std::optional<std::string> failure;
  try {
    decoder.run();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (failure) {
    try {
      decoder.channel->send(other_error(fmt::format("excel: the decode thread failed: {}", *failure)));
    } catch (...) {
    }
  }
  decoder.channel->close();
  pthread_setname_np(pthread_self(), pool_name);
}

}  // namespace

Result<BatchStream> decode(Workbook workbook, const ExcelOptions& options, std::size_t batch_size,
                           const CellKeeping& keeping) {
  if (options.sheet == 0) return TransporterError::ExcelSheetNumber{0};
  const auto& sheets = workbook.sheets();
  if (options.sheet > sheets.size()) return TransporterError::ExcelSheetOutOfRange{options.sheet, sheets.size()};
  Sheet sheet = sheets[options.sheet - 1];
  if (!sheet.kind)
    return TransporterError::Excel{
        fmt::format("sheet {} ('{}') is of a kind this reader does not know", options.sheet, sheet.name)};
  if (*sheet.kind != SheetKind::WorkSheet)
    return TransporterError::ExcelNotAWorksheet{options.sheet, sheet.name, std::string(kind_name(*sheet.kind))};

  CellSpool cells(keeping);
  FirstPass first(options.has_header, sheet.name, cells);
  QV_TRY_VOID(workbook.read_cells(sheet, first));
  Resolved resolved = first.resolve();
  auto schema = resolved.schema;

  auto channel = std::make_shared<Channel>();
  auto decoder = std::make_shared<Decoder>(
      Decoder{std::move(workbook), std::move(sheet), std::move(resolved), std::move(cells), batch_size, channel});
  auto decoding = transporter::executor::start(transporter::executor::Pool::Io,
                                               [decoder = std::move(decoder)] { run_decoder(*decoder); });
  return BatchStream{std::move(schema), std::make_unique<ChannelBatches>(std::move(channel), std::move(decoding))};
}

Result<BatchStream> decode(const std::string& path, const ExcelOptions& options, std::size_t batch_size) {
  QV_TRY(auto source, open_file_source(path));
  QV_TRY(auto workbook, Workbook::open(std::move(source)));
  return decode(std::move(workbook), options, batch_size);
}

Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, const ExcelOptions& options,
                                 std::size_t batch_size) {
  const std::string_view data =
      bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), static_cast<std::size_t>(bytes->size()))
            : std::string_view();
  QV_TRY(auto workbook, Workbook::open(std::make_unique<transporter::MemoryReader>(data, std::move(bytes))));
  return decode(std::move(workbook), options, batch_size);
}

}  // namespace qv_zederud::ruzezivadev2::format::excel
