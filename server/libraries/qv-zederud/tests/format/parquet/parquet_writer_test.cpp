// The Parquet writer, which encodes row groups on worker threads and splices
// them into one file: the file reads back whole, with every offset of its
// footer and page index pointing at the right pages, and failures end it.
#include "ruzezivadev2/format/parquet/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/page_index.h>
#include <parquet/statistics.h>
#include <arrow/util/byte_size.h>

namespace qv_zederud::ruzezivadev2::format::parquet {
namespace {

std::shared_ptr<arrow::Schema> sample_schema() {
  return arrow::schema({arrow::field("id", arrow::int64(), false), arrow::field("name", arrow::utf8()),
                        arrow::field("at", arrow::timestamp(arrow::TimeUnit::MICRO, "Europe/Paris"))});
}

// Rows [first, first + rows): ids, text with nulls, zoned times.
std::shared_ptr<arrow::RecordBatch> sample_batch(std::int64_t first, std::int64_t rows) {
  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  arrow::TimestampBuilder times(sample_schema()->field(2)->type(), arrow::default_memory_pool());
  for (std::int64_t i = first; i < first + rows; ++i) {
    EXPECT_TRUE(ids.Append(i).ok());
    EXPECT_TRUE((i % 7 == 0 ? names.AppendNull() : names.Append("name " + std::to_string(i % 50))).ok());
    EXPECT_TRUE(times.Append(1'700'000'000'000'000LL + i * 1'000'001LL).ok());
  }
  return arrow::RecordBatch::Make(
      sample_schema(), rows, {ids.Finish().ValueOrDie(), names.Finish().ValueOrDie(), times.Finish().ValueOrDie()});
}

struct SpliceCase {
  const char* label;
  std::int64_t row_group_length;
  std::vector<std::int64_t> batches;  // rows of each
  std::vector<std::int64_t> row_groups;
};

void PrintTo(const SpliceCase& c, std::ostream* os) { *os << c.label; }

class Splice : public testing::TestWithParam<SpliceCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, Splice,
    testing::Values(SpliceCase{"no_rows", 100, {}, {}}, SpliceCase{"one_short_group", 100, {30, 20}, {50}},
                    SpliceCase{"exact_groups", 100, {100, 100}, {100, 100}},
                    // more groups than are encoded at once, batches crossing group ends
                    SpliceCase{
                        "many_groups", 100, {370, 1, 229, 333, 67}, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
                    SpliceCase{"tail_group", 250, {1000, 1}, {250, 250, 250, 250, 1}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(Splice, ReadsBackWithEveryOffsetInPlace) {
  const SpliceCase& c = GetParam();
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  // Pages land after what the sink already holds, as in a file opened for appending.
  ASSERT_TRUE(sink->Write("xx", 0).ok());
  auto writer = Writer::open(sample_schema(), sink, c.row_group_length);
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  arrow::RecordBatchVector batches;
  std::int64_t rows = 0;
  for (const std::int64_t n : c.batches) {
    batches.push_back(sample_batch(rows, n));
    rows += n;
    const Status written = (*writer)->write(batches.back());
    ASSERT_TRUE(written.ok()) << written.error().message();
  }
  const Status closed = (*writer)->close();
  ASSERT_TRUE(closed.ok()) << closed.error().message();
  auto file = sink->Finish().ValueOrDie();

  auto parquet_reader = ::parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(file));
  const auto metadata = parquet_reader->metadata();
  std::vector<std::int64_t> row_groups;
  for (int g = 0; g < metadata->num_row_groups(); ++g) row_groups.push_back(metadata->RowGroup(g)->num_rows());
  EXPECT_EQ(row_groups, c.row_groups);
  EXPECT_EQ(metadata->num_rows(), rows);

  // The offset index of every column chunk starts at the chunk's first page,
  // and its column index holds the chunk's extremes.
  auto page_index = parquet_reader->GetPageIndexReader();
  ASSERT_NE(page_index, nullptr);
  for (int g = 0; g < metadata->num_row_groups(); ++g) {
    auto group_index = page_index->RowGroup(g);
    ASSERT_NE(group_index, nullptr) << "row group " << g;
    for (int col = 0; col < metadata->num_columns(); ++col) {
      const auto chunk = metadata->RowGroup(g)->ColumnChunk(col);
      const auto offsets = group_index->GetOffsetIndex(col);
      ASSERT_NE(offsets, nullptr) << g << "/" << col;
      EXPECT_EQ(offsets->page_locations().front().offset, chunk->data_page_offset()) << g << "/" << col;
      if (chunk->has_dictionary_page()) {
        EXPECT_LT(chunk->dictionary_page_offset(), chunk->data_page_offset()) << g << "/" << col;
      }
      const auto extremes = group_index->GetColumnIndex(col);
      ASSERT_NE(extremes, nullptr) << g << "/" << col;
      EXPECT_EQ(extremes->encoded_min_values().front(), chunk->encoded_statistics()->min()) << g << "/" << col;
    }
  }

  auto reader = ::parquet::arrow::FileReader::Make(arrow::default_memory_pool(), std::move(parquet_reader));
  ASSERT_TRUE(reader.ok()) << reader.status().ToString();
  auto read = (*reader)->ReadTable();
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  const auto got = *read;
  EXPECT_TRUE(got->schema()->Equals(*sample_schema(), false)) << got->schema()->ToString();
  auto want = arrow::Table::FromRecordBatches(sample_schema(), batches).ValueOrDie();
  EXPECT_TRUE(got->Equals(*want)) << got->ToString();
}

// A sink that fails its `fail_at`-th write only.
class FailingSink final : public arrow::io::OutputStream {
 public:
  explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
  arrow::Status Close() override { return arrow::Status::OK(); }
  bool closed() const override { return false; }
  arrow::Result<std::int64_t> Tell() const override { return position_; }
  arrow::Status Write(const void*, std::int64_t nbytes) override {
    if (++writes_ == fail_at_) return arrow::Status::IOError("the disk is full");
    position_ += nbytes;
    return arrow::Status::OK();
  }

 private:
  int fail_at_;
  int writes_ = 0;
  std::int64_t position_ = 0;
};

// The sink fails at the first row group appended, while the next ones are
// still encoding: writing fails with the sink's error, closing fails rather
// than finish a file without that row group, and the writer, dropped then,
// waits for the row groups still encoding.
TEST(SpliceFailures, SinkFailureEndsTheWrite) {
  for (const ColumnSplit split : {ColumnSplit::whole(), ColumnSplit{1, 3, 0}}) {
    SCOPED_TRACE(split.min_fields == 1 ? "in parts" : "whole");
    auto writer = Writer::open(sample_schema(), std::make_shared<FailingSink>(2), 10, {}, split);
    ASSERT_TRUE(writer.ok()) << writer.error().message();
    Status status;
    for (std::int64_t rows = 0; rows < 200 && status.ok(); rows += 10) {
      status = (*writer)->write(sample_batch(rows, 10));
    }
    if (status.ok()) status = (*writer)->close();
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().as<TransporterError::Parquet>(), nullptr) << status.error().debug();
    EXPECT_NE(status.error().message().find("the disk is full"), std::string::npos) << status.error().message();
    EXPECT_FALSE((*writer)->write(sample_batch(1000, 10)).ok());
    EXPECT_FALSE((*writer)->close().ok());
    writer->reset();
  }
}

// A sink whose writes, after the leading magic, wait until it is opened.
class GatedSink final : public arrow::io::OutputStream {
 public:
  arrow::Status Close() override { return arrow::Status::OK(); }
  bool closed() const override { return false; }
  arrow::Result<std::int64_t> Tell() const override { return inner_->Tell(); }
  arrow::Status Write(const void* data, std::int64_t nbytes) override {
    if (inner_->Tell().ValueOrDie() > 0) {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [&] { return open_; });
    }
    return inner_->Write(data, nbytes);
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  std::shared_ptr<arrow::Buffer> bytes() { return inner_->Finish().ValueOrDie(); }

 private:
  std::shared_ptr<arrow::io::BufferOutputStream> inner_ = arrow::io::BufferOutputStream::Create().ValueOrDie();
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct InFlightCase {
  const char* label;
  std::size_t row_groups;
  double bytes_in_batches;  // the bound in bytes, in batches of the case
  std::int64_t accepted;    // batches (row groups) written while the sink waits
  ColumnSplit split = ColumnSplit::whole();
};

void PrintTo(const InFlightCase& c, std::ostream* os) { *os << c.label; }

class RowGroupsInFlight : public testing::TestWithParam<InFlightCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, RowGroupsInFlight,
                         testing::Values(InFlightCase{"by_count", 3, 100, 3}, InFlightCase{"by_bytes", 8, 2.5, 2},
                                         InFlightCase{"one_larger_than_the_bound", 8, 0.5, 1},
                                         // a row group in parts counts once, whichever part hands it in
                                         InFlightCase{"split_by_count", 3, 100, 3, ColumnSplit{1, 3, 0}},
                                         InFlightCase{"split_by_bytes", 8, 2.5, 2, ColumnSplit{1, 2, 0}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Row groups are appended by the jobs that encode them, not by the caller:
// while the sink holds the first one back, the caller goes on writing until
// the bound on row groups in flight is reached, and no further. Once the
// sink moves, every row group lands in order.
TEST_P(RowGroupsInFlight, TheCallerWritesOnWhileTheSinkWaitsUpToTheBound) {
  const InFlightCase& c = GetParam();
  constexpr std::int64_t kRows = 10;
  const std::int64_t batch_bytes = arrow::util::ReferencedBufferSize(*sample_batch(0, kRows)).ValueOrDie();
  const InFlight bounds{c.row_groups, static_cast<std::int64_t>(c.bytes_in_batches * static_cast<double>(batch_bytes))};
  auto sink = std::make_shared<GatedSink>();
  auto writer = Writer::open(sample_schema(), sink, kRows, bounds, c.split);
  ASSERT_TRUE(writer.ok()) << writer.error().message();

  constexpr std::int64_t kBatches = 12;
  std::atomic<std::int64_t> written = 0;
  Status status;
  std::thread caller([&] {
    for (std::int64_t i = 0; i < kBatches && status.ok(); ++i) {
      status = (*writer)->write(sample_batch(i * kRows, kRows));
      ++written;
    }
    if (status.ok()) status = (*writer)->close();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (written < c.accepted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A writer past its bound would have gone on by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(written, c.accepted);
  sink->open();
  caller.join();
  ASSERT_TRUE(status.ok()) << status.error().message();

  auto reader = ::parquet::arrow::FileReader::Make(
      arrow::default_memory_pool(),
      ::parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(sink->bytes())));
  ASSERT_TRUE(reader.ok()) << reader.status().ToString();
  EXPECT_EQ((*reader)->num_row_groups(), kBatches);
  auto read = (*reader)->ReadTable();
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_TRUE((*read)->Equals(*arrow::Table::FromRecordBatches({sample_batch(0, kBatches * kRows)}).ValueOrDie()));
}

// Rows [first, first + rows) whose names take `width` characters.
std::shared_ptr<arrow::RecordBatch> wide_batch(std::int64_t first, std::int64_t rows, std::size_t width) {
  auto batch = sample_batch(first, rows);
  arrow::StringBuilder names;
  for (std::int64_t i = first; i < first + rows; ++i) {
    std::string name = std::to_string(i);
    name.resize(std::max(width, name.size()), static_cast<char>('a' + i % 26));
    EXPECT_TRUE(names.Append(name).ok());
  }
  return batch->SetColumn(1, sample_schema()->field(1), names.Finish().ValueOrDie()).ValueOrDie();
}

// A sink that keeps the buffers it is given, as a sink in memory does, and
// copies the bytes it is given.
class KeepingSink final : public arrow::io::OutputStream {
 public:
  arrow::Status Close() override { return arrow::Status::OK(); }
  bool closed() const override { return false; }
  arrow::Result<std::int64_t> Tell() const override { return position_; }
  arrow::Status Write(const void* data, std::int64_t nbytes) override {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> copy, arrow::AllocateBuffer(nbytes));
    std::memcpy(copy->mutable_data(), data, static_cast<std::size_t>(nbytes));
    pieces_.push_back(std::move(copy));
    position_ += nbytes;
    return arrow::Status::OK();
  }
  arrow::Status Write(const std::shared_ptr<arrow::Buffer>& data) override {
    pieces_.push_back(data);
    position_ += data->size();
    ++kept_;
    return arrow::Status::OK();
  }
  int kept() const { return kept_; }
  std::shared_ptr<arrow::Buffer> bytes() const { return arrow::ConcatenateBuffers(pieces_).ValueOrDie(); }

 private:
  std::vector<std::shared_ptr<arrow::Buffer>> pieces_;
  std::int64_t position_ = 0;
  int kept_ = 0;
};

// Row groups growing, then shrinking, many more than encode at once, so the
// buffers of files appended serve later row groups smaller and larger than
// they were made for. Each row group's pages reach the sink as a slice of its
// file: a sink that keeps them has them as they were written, and its buffers
// serve no later row group.
TEST(SpliceBuffers, LaterRowGroupsOfAnySizeReadBackWhateverTheSinkKeeps) {
  const std::vector<std::size_t> widths = {8, 16, 64, 256, 1024, 256, 64, 16, 8, 1024, 8, 8};
  constexpr std::int64_t kRows = 200;
  for (const bool keeping : {false, true}) {
    SCOPED_TRACE(keeping ? "a sink that keeps" : "a sink that copies");
    auto copying = arrow::io::BufferOutputStream::Create().ValueOrDie();
    auto kept = std::make_shared<KeepingSink>();
    auto writer = Writer::open(sample_schema(), keeping ? std::shared_ptr<arrow::io::OutputStream>(kept) : copying,
                               kRows, InFlight{2, std::int64_t{1} << 30});
    ASSERT_TRUE(writer.ok()) << writer.error().message();
    arrow::RecordBatchVector batches;
    for (std::size_t g = 0; g < widths.size(); ++g) {
      batches.push_back(wide_batch(static_cast<std::int64_t>(g) * kRows, kRows, widths[g]));
      const Status written = (*writer)->write(batches.back());
      ASSERT_TRUE(written.ok()) << written.error().message();
    }
    const Status closed = (*writer)->close();
    ASSERT_TRUE(closed.ok()) << closed.error().message();
    if (keeping) {
      EXPECT_EQ(kept->kept(), static_cast<int>(widths.size())) << "one slice of pages per row group";
    }

    auto reader = ::parquet::arrow::FileReader::Make(
        arrow::default_memory_pool(), ::parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(
                                          keeping ? kept->bytes() : copying->Finish().ValueOrDie())));
    ASSERT_TRUE(reader.ok()) << reader.status().ToString();
    EXPECT_EQ((*reader)->num_row_groups(), static_cast<int>(widths.size()));
    auto read = (*reader)->ReadTable();
    ASSERT_TRUE(read.ok()) << read.status().ToString();
    EXPECT_TRUE((*read)->Equals(*arrow::Table::FromRecordBatches(sample_schema(), batches).ValueOrDie()));
  }
}

// Columns of `rows` values for rows [first, first + rows) of each type the
// split cases use; text takes `width` characters, every fifth value is null.
std::shared_ptr<arrow::Array> column_of(const std::shared_ptr<arrow::DataType>& type, std::int64_t first,
                                        std::int64_t rows, std::size_t width = 8) {
  std::unique_ptr<arrow::ArrayBuilder> builder;
  EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder).ok());
  for (std::int64_t i = first; i < first + rows; ++i) {
    if (i % 5 == 3 && type->id() != arrow::Type::INT64) {
      EXPECT_TRUE(builder->AppendNull().ok());
      continue;
    }
    arrow::Status appended;
    switch (type->id()) {
      case arrow::Type::INT64: appended = static_cast<arrow::Int64Builder&>(*builder).Append(i); break;
      case arrow::Type::INT8: appended = static_cast<arrow::Int8Builder&>(*builder).Append(i % 100); break;
      case arrow::Type::DOUBLE: appended = static_cast<arrow::DoubleBuilder&>(*builder).Append(i * 0.25); break;
      case arrow::Type::BOOL: appended = static_cast<arrow::BooleanBuilder&>(*builder).Append(i % 3 == 0); break;
      case arrow::Type::TIMESTAMP:
        appended = static_cast<arrow::TimestampBuilder&>(*builder).Append(1'700'000'000'000'000LL + i * 999'999LL);
        break;
      case arrow::Type::STRING: {
        std::string text = std::to_string(i % 97);
        text.resize(std::max(width, text.size()), static_cast<char>('a' + i % 26));
        appended = static_cast<arrow::StringBuilder&>(*builder).Append(text);
        break;
      }
      case arrow::Type::NA: appended = builder->AppendNull(); break;
      default: ADD_FAILURE() << "no values for " << type->ToString();
    }
    EXPECT_TRUE(appended.ok()) << appended.ToString();
  }
  return builder->Finish().ValueOrDie();
}

// A struct of a number and text, and a list of numbers, for rows [first, first + rows).
std::shared_ptr<arrow::Array> nested_of(bool list, std::int64_t first, std::int64_t rows) {
  if (!list) {
    return arrow::StructArray::Make({column_of(arrow::float64(), first, rows), column_of(arrow::utf8(), first, rows)},
                                    std::vector<std::string>{"x", "label"})
        .ValueOrDie();
  }
  arrow::Int32Builder offsets;
  std::int32_t at = 0;
  for (std::int64_t i = first; i <= first + rows; ++i) {
    EXPECT_TRUE(offsets.Append(at).ok());
    at += static_cast<std::int32_t>(i % 4);
  }
  return arrow::ListArray::FromArrays(*offsets.Finish().ValueOrDie(), *column_of(arrow::int64(), first, at))
      .ValueOrDie();
}

struct SplitCase {
  const char* label;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  std::vector<std::size_t> widths;  // of the text in each field, where it matters
  std::vector<std::int64_t> batches;
  std::size_t max_parts;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::shared_ptr<arrow::Field>> thirty_fields() {
  const std::vector<std::shared_ptr<arrow::DataType>> types = {arrow::int64(),
                                                               arrow::utf8(),
                                                               arrow::float64(),
                                                               arrow::boolean(),
                                                               arrow::timestamp(arrow::TimeUnit::MICRO, "Europe/Paris"),
                                                               arrow::int8()};
  std::vector<std::shared_ptr<arrow::Field>> fields;
  for (int f = 0; f < 30; ++f) fields.push_back(arrow::field("c" + std::to_string(f), types[f % types.size()]));
  return fields;
}

std::shared_ptr<arrow::RecordBatch> split_batch(const SplitCase& c, std::int64_t first, std::int64_t rows) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (std::size_t f = 0; f < c.fields.size(); ++f) {
    const auto& type = c.fields[f]->type();
    if (type->id() == arrow::Type::STRUCT || type->id() == arrow::Type::LIST) {
      columns.push_back(nested_of(type->id() == arrow::Type::LIST, first, rows));
    } else {
      columns.push_back(column_of(type, first, rows, f < c.widths.size() ? c.widths[f] : 8));
    }
  }
  return arrow::RecordBatch::Make(arrow::schema(c.fields), rows, columns);
}

class SplitColumns : public testing::TestWithParam<SplitCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitColumns,
    testing::Values(
        SplitCase{"thirty_columns", thirty_fields(), {}, {700, 300, 1000, 1}, 8},
        SplitCase{"nested",
                  {arrow::field("id", arrow::int64()), arrow::field("s", nested_of(false, 0, 1)->type()),
                   arrow::field("l", nested_of(true, 0, 1)->type()), arrow::field("t", arrow::utf8()),
                   arrow::field("s2", nested_of(false, 0, 1)->type())},
                  {},
                  {999, 1500},
                  4},
        // one field: one part, the file as if it were not split
        SplitCase{"one_column", {arrow::field("id", arrow::int64())}, {}, {1200, 800}, 4},
        // one field takes nearly all the bytes, one takes none
        SplitCase{
            "uneven",
            {arrow::field("n0", arrow::int8()), arrow::field("big", arrow::utf8()), arrow::field("n2", arrow::int8()),
             arrow::field("small", arrow::utf8()), arrow::field("n4", arrow::boolean()),
             arrow::field("n5", arrow::int8()), arrow::field("none", arrow::null())},
            {0, 2000, 0, 1},
            {600, 600},
            5},
        // more parts than fields
        SplitCase{"few_fields", {arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8())}, {}, {100}, 8}),
    [](const auto& info) { return std::string(info.param.label); });

// Writes the batches of `c` in row groups of 1000 rows, in parts or whole.
std::shared_ptr<arrow::Buffer> written(const SplitCase& c, const arrow::RecordBatchVector& batches, ColumnSplit split) {
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  auto writer = Writer::open(arrow::schema(c.fields), sink, 1000, {}, split);
  EXPECT_TRUE(writer.ok()) << writer.error().message();
  for (const auto& batch : batches) {
    const Status status = (*writer)->write(batch);
    EXPECT_TRUE(status.ok()) << status.error().message();
  }
  const Status closed = (*writer)->close();
  EXPECT_TRUE(closed.ok()) << closed.error().message();
  return sink->Finish().ValueOrDie();
}

// A row group whose columns are encoded in parts is stitched into one: the
// file reads back whole, and each row group and column chunk is what the
// whole row group encoded at once gives (the same pages and statistics,
// sizes and page index), with every offset pointing at its own pages.
TEST_P(SplitColumns, StitchedRowGroupsAreTheWholeOnes) {
  const SplitCase& c = GetParam();
  arrow::RecordBatchVector batches;
  std::int64_t rows = 0;
  for (const std::int64_t n : c.batches) {
    batches.push_back(split_batch(c, rows, n));
    rows += n;
  }
  const auto parts = written(c, batches, ColumnSplit{1, c.max_parts, 0});
  const auto whole = written(c, batches, ColumnSplit{c.fields.size() + 1, 1});
  if (c.fields.size() == 1) {
    EXPECT_TRUE(parts->Equals(*whole)) << "one part is the whole row group";
  }

  auto parts_reader = ::parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(parts));
  auto whole_reader = ::parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(whole));
  const auto metadata = parts_reader->metadata();
  const auto want = whole_reader->metadata();
  ASSERT_EQ(metadata->num_row_groups(), want->num_row_groups());
  EXPECT_EQ(metadata->num_rows(), rows);
  auto page_index = parts_reader->GetPageIndexReader();
  auto want_index = whole_reader->GetPageIndexReader();
  ASSERT_NE(page_index, nullptr);
  const auto chunk_bytes = [](const arrow::Buffer& file, const ::parquet::ColumnChunkMetaData& chunk) {
    const auto start = chunk.has_dictionary_page() ? chunk.dictionary_page_offset() : chunk.data_page_offset();
    return std::string_view(reinterpret_cast<const char*>(file.data()) + start,
                            static_cast<std::size_t>(chunk.total_compressed_size()));
  };
  for (int g = 0; g < metadata->num_row_groups(); ++g) {
    const auto group = metadata->RowGroup(g);
    const auto want_group = want->RowGroup(g);
    EXPECT_EQ(group->num_rows(), want_group->num_rows()) << g;
    EXPECT_EQ(group->total_byte_size(), want_group->total_byte_size()) << g;
    EXPECT_EQ(group->total_compressed_size(), want_group->total_compressed_size()) << g;
    EXPECT_EQ(group->file_offset(), want_group->file_offset()) << g;  // the pages of both lie alike
    ASSERT_EQ(group->num_columns(), metadata->num_columns());
    auto group_index = page_index->RowGroup(g);
    auto want_group_index = want_index->RowGroup(g);
    ASSERT_NE(group_index, nullptr) << g;
    for (int col = 0; col < group->num_columns(); ++col) {
      SCOPED_TRACE("row group " + std::to_string(g) + ", column " + std::to_string(col));
      const auto chunk = group->ColumnChunk(col);
      const auto want_chunk = want_group->ColumnChunk(col);
      EXPECT_EQ(chunk->path_in_schema()->ToDotString(), want_chunk->path_in_schema()->ToDotString());
      EXPECT_EQ(chunk->num_values(), want_chunk->num_values());
      EXPECT_EQ(chunk->total_uncompressed_size(), want_chunk->total_uncompressed_size());
      EXPECT_EQ(chunk_bytes(*parts, *chunk), chunk_bytes(*whole, *want_chunk));
      ASSERT_EQ(chunk->is_stats_set(), want_chunk->is_stats_set());
      if (chunk->is_stats_set()) {
        EXPECT_EQ(chunk->encoded_statistics()->null_count, want_chunk->encoded_statistics()->null_count);
        EXPECT_EQ(chunk->encoded_statistics()->max(), want_chunk->encoded_statistics()->max());
      }
      const auto offsets = group_index->GetOffsetIndex(col);
      const auto want_offsets = want_group_index->GetOffsetIndex(col);
      ASSERT_NE(offsets, nullptr);
      ASSERT_EQ(offsets->page_locations().size(), want_offsets->page_locations().size());
      for (std::size_t p = 0; p < offsets->page_locations().size(); ++p) {
        EXPECT_EQ(offsets->page_locations()[p].offset, want_offsets->page_locations()[p].offset) << p;
        EXPECT_EQ(offsets->page_locations()[p].first_row_index, want_offsets->page_locations()[p].first_row_index);
      }
      EXPECT_EQ(offsets->page_locations().front().offset, chunk->data_page_offset());
      const auto extremes = group_index->GetColumnIndex(col);
      const auto want_extremes = want_group_index->GetColumnIndex(col);
      ASSERT_EQ(extremes == nullptr, want_extremes == nullptr);
      if (extremes) {
        EXPECT_EQ(extremes->encoded_max_values(), want_extremes->encoded_max_values());
      }
    }
  }

  auto reader = ::parquet::arrow::FileReader::Make(arrow::default_memory_pool(), std::move(parts_reader));
  ASSERT_TRUE(reader.ok()) << reader.status().ToString();
  auto read = (*reader)->ReadTable();
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  const auto expected = arrow::Table::FromRecordBatches(arrow::schema(c.fields), batches).ValueOrDie();
  EXPECT_TRUE((*read)->schema()->Equals(*expected->schema(), false)) << (*read)->schema()->ToString();
  EXPECT_TRUE((*read)->Equals(*expected)) << (*read)->ToString();
}

// A table without rows, and row groups too small for parts of the bytes
// asked for, make the file of row groups encoded whole.
TEST(SplitColumnsWhole, NoRowsAndSmallRowGroupsAreEncodedWhole) {
  const SplitCase c{"thirty_columns", thirty_fields(), {}, {}, 8};
  const auto whole = ColumnSplit{31, 1};
  const auto no_rows = written(c, {}, ColumnSplit{1, 8, 0});
  EXPECT_TRUE(no_rows->Equals(*written(c, {}, whole)));
  EXPECT_EQ(::parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(no_rows))
                ->metadata()
                ->num_row_groups(),
            0);
  const arrow::RecordBatchVector batches = {split_batch(c, 0, 2000)};
  const std::int64_t bytes = arrow::util::ReferencedBufferSize(*batches.front()).ValueOrDie();
  // Row groups of 1000 rows hold half the bytes: one part of `bytes / 2` at most.
  EXPECT_TRUE(written(c, batches, ColumnSplit{1, 8, bytes / 2})->Equals(*written(c, batches, whole)));
  EXPECT_FALSE(written(c, batches, ColumnSplit{1, 8, bytes / 4})->Equals(*written(c, batches, whole)));
}

// Columns whose first values are all distinct, and columns that repeat.
std::shared_ptr<arrow::Schema> distinct_schema() {
  return arrow::schema({
      arrow::field("id", arrow::int64()),                 // distinct, with nulls
      arrow::field("code", arrow::utf8()),                // distinct text
      arrow::field("later", arrow::float64()),            // distinct in the first batch, repeating after it
      arrow::field("small", arrow::int32()),              // repeating
      arrow::field("label", arrow::utf8()),               // repeating text
      arrow::field("flag", arrow::boolean()),             // never a dictionary
      arrow::field("list", arrow::list(arrow::int64())),  // nested: as it was
      arrow::field("at", arrow::timestamp(arrow::TimeUnit::MICRO, "UTC")),  // distinct past the sample
  });
}

// Rows [first, first + rows); `first_rows`: the length of the first batch.
std::shared_ptr<arrow::RecordBatch> distinct_batch(std::int64_t first, std::int64_t rows, std::int64_t first_rows) {
  arrow::Int64Builder ids;
  arrow::StringBuilder codes;
  arrow::DoubleBuilder later;
  arrow::Int32Builder small;
  arrow::StringBuilder labels;
  arrow::BooleanBuilder flags;
  arrow::ListBuilder lists(arrow::default_memory_pool(), std::make_shared<arrow::Int64Builder>());
  arrow::TimestampBuilder times(arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), arrow::default_memory_pool());
  auto& items = static_cast<arrow::Int64Builder&>(*lists.value_builder());
  for (std::int64_t i = first; i < first + rows; ++i) {
    EXPECT_TRUE((i % 11 == 5 ? ids.AppendNull() : ids.Append(i * 7919)).ok());
    EXPECT_TRUE(codes.Append("code-" + std::to_string(i)).ok());
    EXPECT_TRUE(later.Append(i < first_rows ? i * 0.5 : static_cast<double>(i % 13)).ok());
    EXPECT_TRUE(small.Append(static_cast<std::int32_t>(i % 17)).ok());
    EXPECT_TRUE((i % 9 == 0 ? labels.AppendNull() : labels.Append("label " + std::to_string(i % 5))).ok());
    EXPECT_TRUE(flags.Append(i % 2 == 0).ok());
    EXPECT_TRUE(lists.Append().ok());
    EXPECT_TRUE(items.Append(i % 3).ok());
    // Distinct over the first kDistinctSample values, then one value again.
    EXPECT_TRUE(times.Append(i <= kDistinctSample ? i * 1000 : 0).ok());
  }
  return arrow::RecordBatch::Make(
      distinct_schema(), rows,
      {ids.Finish().ValueOrDie(), codes.Finish().ValueOrDie(), later.Finish().ValueOrDie(), small.Finish().ValueOrDie(),
       labels.Finish().ValueOrDie(), flags.Finish().ValueOrDie(), lists.Finish().ValueOrDie(),
       times.Finish().ValueOrDie()});
}

bool dictionary_encoded(const ::parquet::ColumnChunkMetaData& chunk) {
  const auto encodings = chunk.encodings();
  return chunk.has_dictionary_page() || std::any_of(encodings.begin(), encodings.end(), [](auto e) {
           return e == ::parquet::Encoding::PLAIN_DICTIONARY || e == ::parquet::Encoding::RLE_DICTIONARY;
         });
}

// A column whose non-null values are all distinct in the first batch (within
// its first kDistinctSample) is encoded plain in every row group, whole or in
// parts of its columns, even where it repeats later; the others keep their
// dictionaries; every value reads back as written.
TEST(DistinctColumns, AreEncodedWithoutADictionaryInEveryRowGroup) {
  constexpr std::int64_t kFirst = kDistinctSample + 5000;  // the sample ends inside the first batch
  for (const ColumnSplit split : {ColumnSplit::whole(), ColumnSplit{1, 3, 0}, ColumnSplit{1, 8, 0}}) {
    SCOPED_TRACE(split.min_fields == 1 ? "in " + std::to_string(split.max_parts) + " parts" : "whole");
    auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
    auto writer = Writer::open(distinct_schema(), sink, 12'000, {}, split);
    ASSERT_TRUE(writer.ok()) << writer.error().message();
    arrow::RecordBatchVector batches;
    std::int64_t rows = 0;
    for (const std::int64_t n : {kFirst, std::int64_t{7000}, std::int64_t{20'000}}) {
      batches.push_back(distinct_batch(rows, n, kFirst));
      rows += n;
      const Status written = (*writer)->write(batches.back());
      ASSERT_TRUE(written.ok()) << written.error().message();
    }
    const Status closed = (*writer)->close();
    ASSERT_TRUE(closed.ok()) << closed.error().message();
    auto file = sink->Finish().ValueOrDie();

    auto parquet_reader = ::parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(file));
    const auto metadata = parquet_reader->metadata();
    ASSERT_EQ(metadata->num_row_groups(), 6);
    const std::map<std::string, bool> dictionary = {{"id", false},
                                                    {"code", false},
                                                    {"later", false},
                                                    {"small", true},
                                                    {"label", true},
                                                    {"flag", false},
                                                    {"list.list.element", true},
                                                    {"at", false}};
    for (int g = 0; g < metadata->num_row_groups(); ++g) {
      const auto group = metadata->RowGroup(g);
      ASSERT_EQ(group->num_columns(), static_cast<int>(dictionary.size()));
      for (int col = 0; col < group->num_columns(); ++col) {
        const auto chunk = group->ColumnChunk(col);
        const auto path = chunk->path_in_schema()->ToDotString();
        SCOPED_TRACE("row group " + std::to_string(g) + ", column " + path);
        ASSERT_EQ(dictionary.count(path), 1u);
        EXPECT_EQ(dictionary_encoded(*chunk), dictionary.at(path));
      }
    }
    auto reader = ::parquet::arrow::FileReader::Make(arrow::default_memory_pool(), std::move(parquet_reader));
    ASSERT_TRUE(reader.ok()) << reader.status().ToString();
    auto read = (*reader)->ReadTable();
    ASSERT_TRUE(read.ok()) << read.status().ToString();
    EXPECT_TRUE((*read)->Equals(*arrow::Table::FromRecordBatches(distinct_schema(), batches).ValueOrDie()));
  }
}

// A first batch of nulls only, or of one value, leaves every dictionary.
TEST(DistinctColumns, NullsAndOneValueRepeatedKeepTheDictionary) {
  auto schema = arrow::schema({arrow::field("n", arrow::int64()), arrow::field("one", arrow::utf8())});
  arrow::Int64Builder nulls;
  arrow::StringBuilder ones;
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(nulls.AppendNull().ok());
    EXPECT_TRUE(ones.Append("x").ok());
  }
  auto batch = arrow::RecordBatch::Make(schema, 100, {nulls.Finish().ValueOrDie(), ones.Finish().ValueOrDie()});
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  auto writer = Writer::open(schema, sink);
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  ASSERT_TRUE((*writer)->write(batch).ok());
  ASSERT_TRUE((*writer)->close().ok());
  auto parquet_reader =
      ::parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(sink->Finish().ValueOrDie()));
  const auto group = parquet_reader->metadata()->RowGroup(0);
  // The column of nulls has no values to encode: only its encodings tell.
  for (int col = 0; col < 2; ++col) {
    const auto encodings = group->ColumnChunk(col)->encodings();
    EXPECT_TRUE(std::any_of(encodings.begin(), encodings.end(), [](auto e) {
      return e == ::parquet::Encoding::PLAIN_DICTIONARY || e == ::parquet::Encoding::RLE_DICTIONARY;
    })) << col;
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::parquet
