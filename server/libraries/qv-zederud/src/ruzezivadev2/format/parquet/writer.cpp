#include "ruzezivadev2/format/parquet/writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/io/interfaces.h>
#include <arrow/io/memory.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <arrow/util/byte_size.h>
#include <arrow/util/thread_pool.h>
#include <parquet/arrow/writer.h>
#include <parquet/file_writer.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include "ruzezivadev2/format/batches.h"
#include "ruzezivadev2/format/parquet/splice.h"
#include "transporter/executor.h"

namespace qv_zederud::ruzezivadev2::format::parquet {
namespace {

std::int64_t bytes_of(const arrow::RecordBatch& batch) {
  auto bytes = arrow::util::ReferencedBufferSize(batch);
  return bytes.ok() ? *bytes : 0;
}

// Whether the first non-null values of `column`, kDistinctSample at most,
// are all distinct (and there are some), for a column Arrow would
// dictionary-encode as one leaf of its own: a number, time, decimal or text,
// not a boolean (never dictionary-encoded), nested or dictionary column.
bool distinct_at_first(const arrow::Array& column) {
  std::unordered_set<std::string_view> seen;
  std::int64_t sampled = 0;
  const auto sample = [&](auto&& value_of) {
    seen.reserve(static_cast<std::size_t>(std::min<std::int64_t>(column.length(), kDistinctSample)));
    for (std::int64_t i = 0; i < column.length() && sampled < kDistinctSample; ++i) {
      if (column.IsNull(i)) continue;
      ++sampled;
      if (!seen.insert(value_of(i)).second) return false;
    }
    return sampled > 0;
  };
  const auto& type = *column.type();
  switch (type.id()) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY:
      return sample([&](std::int64_t i) { return static_cast<const arrow::BinaryArray&>(column).GetView(i); });
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY:
      return sample([&](std::int64_t i) { return static_cast<const arrow::LargeBinaryArray&>(column).GetView(i); });
    case arrow::Type::STRING_VIEW:
    case arrow::Type::BINARY_VIEW:
      return sample([&](std::int64_t i) { return static_cast<const arrow::BinaryViewArray&>(column).GetView(i); });
    default: break;
  }
  const bool fixed_bytes = arrow::is_primitive(type.id()) || arrow::is_fixed_size_binary(type.id());
  if (!fixed_bytes || type.id() == arrow::Type::BOOL || type.byte_width() <= 0) return false;
  if (column.data()->buffers.size() < 2 || column.data()->buffers[1] == nullptr) return false;
  const auto width = static_cast<std::size_t>(type.byte_width());
  const auto* values = column.data()->buffers[1]->data() + static_cast<std::size_t>(column.offset()) * width;
  return sample([&](std::int64_t i) {
    return std::string_view(reinterpret_cast<const char*>(values) + static_cast<std::size_t>(i) * width, width);
  });
}

// The writer properties of every row group of a file whose first batch is
// `first`: the library's defaults, but without a dictionary for the columns
// whose first values are all distinct. Arrow would hash such a column until
// its dictionary passes the page limit and then fall back to plain encoding,
// again in every row group (and column part), each starting a fresh
// dictionary; a column that repeats its values later is only encoded plain.
std::shared_ptr<::parquet::WriterProperties> properties_for(const arrow::RecordBatch& first) {
  ::parquet::WriterProperties::Builder builder;
  bool changed = false;
  for (int c = 0; c < first.num_columns(); ++c) {
    if (!distinct_at_first(*first.column(c))) continue;
    // A top-level column of these types is the leaf of its name.
    builder.disable_dictionary(first.schema()->field(c)->name());
    changed = true;
  }
  return changed ? builder.build() : ::parquet::default_writer_properties();
}

// Encodes `table` (which may be empty) as a whole Parquet file in memory, in
// row groups of `row_group_length`, into `file` from its start.
arrow::Result<std::shared_ptr<arrow::Buffer>> encoded_file(
    const arrow::Table& table, std::int64_t row_group_length,
    const std::shared_ptr<::parquet::WriterProperties>& properties,
    const std::shared_ptr<arrow::ResizableBuffer>& file) {
  auto out = std::make_shared<arrow::io::BufferOutputStream>(file);
  auto arrow_properties = ::parquet::ArrowWriterProperties::Builder().store_schema()->build();
  ARROW_ASSIGN_OR_RAISE(auto writer, ::parquet::arrow::FileWriter::Open(*table.schema(), arrow::default_memory_pool(),
                                                                        out, properties, arrow_properties));
  if (table.num_rows() > 0) ARROW_RETURN_NOT_OK(writer->WriteTable(table, row_group_length));
  ARROW_RETURN_NOT_OK(writer->Close());
  return out->Finish();
}

// A part of a row group's columns, encoded on its own.
struct ColumnPart {
  std::vector<int> columns;
  std::int64_t bytes = 0;
};

// Splits the columns of `table` into consecutive parts of about equal bytes,
// as many as `split` allows; none when it is encoded whole.
std::vector<ColumnPart> column_parts(const arrow::Table& table, const ColumnSplit& split) {
  const int fields = table.num_columns();
  if (static_cast<std::size_t>(fields) < split.min_fields) return {};
  std::vector<std::int64_t> bytes(static_cast<std::size_t>(fields));
  std::int64_t total = 0;
  for (int f = 0; f < fields; ++f) {
    const auto referenced = arrow::util::ReferencedBufferSize(*table.column(f));
    bytes[static_cast<std::size_t>(f)] = referenced.ok() ? *referenced : 0;
    total += bytes[static_cast<std::size_t>(f)];
  }
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(
      {static_cast<std::int64_t>(split.max_parts), fields, total / std::max<std::int64_t>(split.min_part_bytes, 1)}));
  if (wanted <= 1) return {};
  std::vector<ColumnPart> parts(1);
  std::int64_t so_far = 0;  // the bytes of the fields up to this one
  for (int f = 0; f < fields; ++f) {
    parts.back().columns.push_back(f);
    parts.back().bytes += bytes[static_cast<std::size_t>(f)];
    so_far += bytes[static_cast<std::size_t>(f)];
    const auto fields_left = static_cast<std::size_t>(fields - f - 1);
    const std::size_t parts_left = wanted - parts.size();
    // The part ends once the parts so far hold their share of the bytes, or
    // when each field left must make a part of its own.
    const bool share = so_far * static_cast<std::int64_t>(wanted) >= total * static_cast<std::int64_t>(parts.size());
    if (fields_left > 0 && parts_left > 0 && (share || fields_left <= parts_left)) parts.emplace_back();
  }
  return parts;
}

TransporterError::Parquet left_unfinished() { return {"an earlier failure left a row group out of the file"}; }

}  // namespace

// Where the row groups go. A row group encoded before the ones ahead of it
// waits here, encoded; whichever job finds the next row group to append ready
// appends it, and then every one waiting behind it, so the sink, its position
// and the footer are used by one job at a time, in row group order, and no
// job waits for another.
struct Writer::Appending {
  std::shared_ptr<arrow::io::OutputStream> sink;
  // The footer so far: the file's schema and metadata, and the row groups appended.
  std::shared_ptr<::parquet::FileMetaData> footer;
  std::string schema;         // the footer's, serialized: the list of its elements
  std::int64_t position = 0;  // of the sink

  std::mutex mutex;
  std::condition_variable turned;
  std::uint64_t turn = 0;                    // the row group to be appended next
  std::map<std::uint64_t, Encoding*> ready;  // encoded, waiting for their turn
  bool appending = false;                    // a job is appending the ready ones
  bool failed = false;                       // a row group failed: no later one is appended
  // The buffers of the files appended, for the row groups after them: a
  // buffer taken again has its pages in memory, where a new one has each page
  // faulted in and cleared by the system as the encoder first writes it. A
  // buffer is made only when none is spare, so there are never more buffers
  // than row groups have been encoding at once.
  std::vector<std::shared_ptr<arrow::ResizableBuffer>> spare;

  // A buffer of `bytes` or more for a row group's file: the spare one that
  // fits best (the smallest large enough, else the largest), else a new one.
  arrow::Result<std::shared_ptr<arrow::ResizableBuffer>> take_buffer(std::int64_t bytes);

  // Takes `encoding`, whose `file` is set, and appends what is ready in turn.
  void hand_in(Encoding& encoding);
  // Waits until `encoding` has been appended, or left out after a failure.
  void wait_for(const Encoding& encoding);

 private:
  Status append(const Encoding& encoding);
};

// One row group encoding on Arrow's CPU pool, then handed in to be appended:
// a job per part, the last one done hands it in. Each job owns its part's
// `rows` until it ends; `result` is read once the row group's turn has passed.
struct Writer::Encoding {
  struct Part {
    Part(std::shared_ptr<arrow::Table> rows, std::int64_t bytes) : rows(std::move(rows)), bytes(bytes) {}

    std::shared_ptr<arrow::Table> rows;              // its columns of the row group
    std::int64_t bytes = 0;                          // of `rows`
    std::shared_ptr<arrow::ResizableBuffer> buffer;  // holding `file` until it is appended
    Result<std::shared_ptr<arrow::Buffer>> file = std::shared_ptr<arrow::Buffer>();
    transporter::executor::Job job;
  };
  std::int64_t bytes = 0;  // of the batches it started with
  std::uint64_t index = 0;
  std::shared_ptr<::parquet::WriterProperties> properties;  // the file's, the same for every row group
  std::vector<Part> parts;                                  // one, the whole row group, unless it is split
  std::atomic<std::size_t> encoding{0};                     // parts
  Status result;                                            // of its encoding and appending

  void run(Part& part, Appending& appending) {
    std::shared_ptr<arrow::Buffer> encoded;
    const Status status = guarded([&] {
      // Uncompressed pages take about what the batches hold, often less.
      auto taken = appending.take_buffer(part.bytes);
      if (!taken.ok()) return taken.status();
      part.buffer = std::move(taken).ValueUnsafe();
      auto made = encoded_file(*part.rows, part.rows->num_rows(), properties, part.buffer);
      if (!made.ok()) return made.status();
      encoded = std::move(made).ValueUnsafe();
      return arrow::Status::OK();
    });
    part.rows.reset();
    if (status) {
      part.file = std::move(encoded);
    } else {
      part.file = status.error();
    }
    if (encoding.fetch_sub(1, std::memory_order_acq_rel) == 1) appending.hand_in(*this);
  }
};

// Appends a row group: the pages of its parts one after the other, then their
// page indexes, and to the footer one row group of all their column chunks.
Status Writer::Appending::append(const Encoding& encoding) {
  const auto ordinal = static_cast<std::int16_t>(footer->num_row_groups());
  std::vector<Encoded> parts;
  std::int64_t index_at = position;
  for (const auto& part : encoding.parts) {
    if (!part.file.ok()) return part.file.error();
    QV_TRY(auto encoded, encoded_of(**part.file));
    index_at += static_cast<std::int64_t>(encoded.pages().size());
    parts.push_back(std::move(encoded));
  }
  std::vector<Appended> appended;
  std::int64_t pages_at = position;
  for (const auto& part : parts) {
    QV_TRY(auto laid_out, appended_at(part, pages_at, index_at, ordinal));
    pages_at += static_cast<std::int64_t>(laid_out.pages.size());
    index_at += static_cast<std::int64_t>(laid_out.page_index.size());
    appended.push_back(std::move(laid_out));
  }
  std::shared_ptr<::parquet::FileMetaData> row_group;
  if (parts.size() == 1) {
    QV_TRY(row_group, footer_of(appended.front().footer.bytes));
  } else {
    QV_TRY(row_group, stitched(schema, parts, appended, position, ordinal));
  }
  QV_TRY_VOID(guarded([&] {
    footer->AppendRowGroups(*row_group);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      // As a slice of the file, which a sink in memory keeps rather than copies.
      const auto& file = *encoding.parts[p].file;
      const auto pages = appended[p].pages;
      const auto pages_at = reinterpret_cast<const std::uint8_t*>(pages.data()) - file->data();
      ARROW_RETURN_NOT_OK(sink->Write(arrow::SliceBuffer(file, pages_at, static_cast<std::int64_t>(pages.size()))));
    }
    for (const auto& part : appended) {
      ARROW_RETURN_NOT_OK(sink->Write(part.page_index.data(), static_cast<std::int64_t>(part.page_index.size())));
    }
    return arrow::Status::OK();
  }));
  position = index_at;
  return {};
}

arrow::Result<std::shared_ptr<arrow::ResizableBuffer>> Writer::Appending::take_buffer(std::int64_t bytes) {
  bytes = std::max<std::int64_t>(bytes, 4096);
  std::shared_ptr<arrow::ResizableBuffer> buffer;
  {
    std::lock_guard lock(mutex);
    const auto fit = std::min_element(spare.begin(), spare.end(), [&](const auto& a, const auto& b) {
      // One large enough fits better than one too small; then the smaller, else the larger.
      const bool a_holds = a->capacity() >= bytes, b_holds = b->capacity() >= bytes;
      if (a_holds != b_holds) return a_holds;
      return a_holds ? a->capacity() < b->capacity() : a->capacity() > b->capacity();
    });
    if (fit != spare.end()) {
      buffer = std::move(*fit);
      spare.erase(fit);
    }
  }
  if (!buffer) {
    ARROW_ASSIGN_OR_RAISE(buffer, arrow::AllocateResizableBuffer(bytes));
    return buffer;
  }
  // The stream writes from the start and grows the buffer past its size.
  ARROW_RETURN_NOT_OK(buffer->Resize(std::max(bytes, buffer->capacity()), /*shrink_to_fit=*/false));
  return buffer;
}

void Writer::Appending::wait_for(const Encoding& encoding) {
  std::unique_lock lock(mutex);
  turned.wait(lock, [&] { return turn > encoding.index; });
}

void Writer::Appending::hand_in(Encoding& encoding) {
  std::unique_lock lock(mutex);
  ready.emplace(encoding.index, &encoding);
  if (appending) return;  // the job appending now takes it in its turn
  appending = true;
  for (auto next = ready.find(turn); next != ready.end(); next = ready.find(turn)) {
    Encoding& in_turn = *next->second;
    ready.erase(next);
    const bool left_out = failed;
    lock.unlock();
    Status appended = left_out ? Status(left_unfinished()) : append(in_turn);
    for (auto& part : in_turn.parts) part.file = std::shared_ptr<arrow::Buffer>();  // its bytes go once in the sink
    lock.lock();
    for (auto& part : in_turn.parts) {
      // A sink in memory may keep the pages; the buffer is then its own.
      if (part.buffer && part.buffer.use_count() == 1) spare.push_back(std::move(part.buffer));
    }
    in_turn.result = std::move(appended);
    failed = failed || !in_turn.result.ok();
    ++turn;
    turned.notify_all();
  }
  appending = false;
}

Writer::Writer(std::shared_ptr<arrow::Schema> schema, std::unique_ptr<Appending> appending,
               std::int64_t row_group_length, InFlight bounds, ColumnSplit split)
    : schema_(std::move(schema)),
      appending_(std::move(appending)),
      row_group_length_(row_group_length),
      bounds_(bounds),
      split_(split) {}

Writer::~Writer() {
  for (auto& encoding : encodings_) {
    for (auto& part : encoding->parts) part.job.cancel();
  }
}

Result<std::unique_ptr<Writer>> Writer::open(const std::shared_ptr<arrow::Schema>& schema,
                                             std::shared_ptr<arrow::io::OutputStream> sink,
                                             std::int64_t row_group_length, InFlight bounds, ColumnSplit split) {
  if (row_group_length <= 0) row_group_length = ::parquet::default_writer_properties()->max_row_group_length();
  // The footer of a file without rows carries the schemas and metadata of the
  // whole file; row groups are added to it as they are appended.
  std::shared_ptr<arrow::Buffer> empty;
  auto appending = std::make_unique<Appending>();
  QV_TRY_VOID(guarded([&] {
    auto no_rows = empty_batch(schema);
    if (!no_rows.ok()) return no_rows.status();
    auto table = arrow::Table::FromRecordBatches(schema, {*no_rows});
    if (!table.ok()) return table.status();
    auto buffer = arrow::AllocateResizableBuffer(4096);
    if (!buffer.ok()) return buffer.status();
    auto encoded = encoded_file(**table, row_group_length, ::parquet::default_writer_properties(),
                                std::move(buffer).ValueUnsafe());
    if (!encoded.ok()) return encoded.status();
    empty = std::move(encoded).ValueUnsafe();
    ARROW_RETURN_NOT_OK(sink->Write(kMagic.data(), static_cast<std::int64_t>(kMagic.size())));
    auto at = sink->Tell();
    if (!at.ok()) return at.status();
    appending->position = *at;
    return arrow::Status::OK();
  }));
  QV_TRY(const auto parts, parts_of(*empty));
  QV_TRY(appending->footer, footer_of(parts.footer));
  QV_TRY(const auto footer, moved_metadata(parts.footer, MetadataRoot::File, 0, {}));
  appending->schema = footer.bytes.substr(footer.schema.first, footer.schema.second - footer.schema.first);
  appending->sink = std::move(sink);
  if (split.max_parts == 0) split.max_parts = static_cast<std::size_t>(arrow::GetCpuThreadPoolCapacity());
  return std::unique_ptr<Writer>(new Writer(schema, std::move(appending), row_group_length, bounds, split));
}

Status Writer::write(const std::shared_ptr<arrow::RecordBatch>& batch) {
  if (unfinished_) return left_unfinished();
  if (!batch->schema()->Equals(*schema_, false)) {
    return TransporterError::Parquet{"a batch does not have the schema of the file: " + batch->schema()->ToString()};
  }
  if (batch->num_rows() == 0) return {};
  if (!properties_) {
    QV_TRY_VOID(guarded([&] {
      properties_ = properties_for(*batch);
      return arrow::Status::OK();
    }));
  }
  held_.push_back(batch);
  held_rows_ += batch->num_rows();
  held_bytes_ += bytes_of(*batch);
  while (held_rows_ >= row_group_length_) QV_TRY_VOID(start_row_group(row_group_length_));
  if (held_bytes_ >= kMaxHeldBytes) return start_row_group(held_rows_);
  return {};
}

Status Writer::start_row_group(std::int64_t rows) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> group;
  std::int64_t taken = 0;
  std::int64_t bytes = 0;
  std::size_t used = 0;
  while (taken < rows) {
    auto& batch = held_[used];
    const std::int64_t want = rows - taken;
    if (batch->num_rows() <= want) {
      group.push_back(batch);
      taken += batch->num_rows();
      ++used;
    } else {  // the rest of this batch starts the next row group
      group.push_back(batch->Slice(0, want));
      batch = batch->Slice(want);
      taken += want;
    }
    bytes += bytes_of(*group.back());
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(used));
  held_rows_ -= taken;
  held_bytes_ = 0;
  for (const auto& batch : held_) held_bytes_ += bytes_of(*batch);

  // Room for this row group: the oldest ones go first (each has then been
  // appended) while too many are encoding or they hold too many bytes.
  while (!encodings_.empty() && (encodings_.size() >= bounds_.row_groups || encoding_bytes_ + bytes > bounds_.bytes)) {
    QV_TRY_VOID(finish_oldest());
  }
  auto encoding = std::make_unique<Encoding>();
  encoding->bytes = bytes;
  encoding->index = started_;
  encoding->properties = properties_;
  const Status made = guarded([&] {
    auto table = arrow::Table::FromRecordBatches(schema_, group);
    if (!table.ok()) return table.status();
    const auto parts = column_parts(**table, split_);
    if (parts.empty()) {
      encoding->parts.emplace_back(std::move(table).ValueUnsafe(), bytes);
      return arrow::Status::OK();
    }
    for (const auto& [columns, part_bytes] : parts) {
      auto part = (*table)->SelectColumns(columns);
      if (!part.ok()) return part.status();
      encoding->parts.emplace_back(std::move(part).ValueUnsafe(), part_bytes);
    }
    return arrow::Status::OK();
  });
  if (!made.ok()) {
    unfinished_ = true;  // its rows are no longer held
    return made;
  }
  group.clear();
  ++started_;
  encoding_bytes_ += bytes;
  encoding->encoding = encoding->parts.size();
  for (auto& part : encoding->parts) {
    part.job = transporter::executor::start(
        transporter::executor::Pool::Cpu,
        [job = encoding.get(), part = &part, appending = appending_.get()] { job->run(*part, *appending); });
  }
  encodings_.push_back(std::move(encoding));
  return {};
}

Status Writer::finish_oldest() {
  const std::unique_ptr<Encoding> encoding = std::move(encodings_.front());
  encodings_.pop_front();
  for (auto& part : encoding->parts) part.job.wait();
  appending_->wait_for(*encoding);
  encoding_bytes_ -= encoding->bytes;
  if (!encoding->result.ok()) unfinished_ = true;
  return encoding->result;
}

Status Writer::close() {
  if (unfinished_) return left_unfinished();
  if (held_rows_ > 0) QV_TRY_VOID(start_row_group(held_rows_));
  while (!encodings_.empty()) QV_TRY_VOID(finish_oldest());
  return guarded([&] {
    ::parquet::WriteFileMetaData(*appending_->footer, appending_->sink.get());
    return appending_->sink->Close();
  });
}

}  // namespace qv_zederud::ruzezivadev2::format::parquet
