// The Parquet writer, which encodes row groups on worker threads and splices
// them into one file: the file reads back whole, with every offset of its
// footer and page index pointing at the right pages, and failures end it.
#include "ruzezivadev2/format/parquet/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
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
  auto writer = Writer::open(sample_schema(), std::make_shared<FailingSink>(2), 10);
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  Status status;
  for (std::int64_t rows = 0; rows < 200 && status.ok(); rows += 10) status = (*writer)->write(sample_batch(rows, 10));
  if (status.ok()) status = (*writer)->close();
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().as<TransporterError::Parquet>(), nullptr) << status.error().debug();
  EXPECT_NE(status.error().message().find("the disk is full"), std::string::npos) << status.error().message();
  EXPECT_FALSE((*writer)->write(sample_batch(1000, 10)).ok());
  EXPECT_FALSE((*writer)->close().ok());
  writer->reset();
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
};

void PrintTo(const InFlightCase& c, std::ostream* os) { *os << c.label; }

class RowGroupsInFlight : public testing::TestWithParam<InFlightCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, RowGroupsInFlight,
                         testing::Values(InFlightCase{"by_count", 3, 100, 3}, InFlightCase{"by_bytes", 8, 2.5, 2},
                                         InFlightCase{"one_larger_than_the_bound", 8, 0.5, 1}),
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
  auto writer = Writer::open(sample_schema(), sink, kRows, bounds);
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

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::parquet
