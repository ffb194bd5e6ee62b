#include "ruzezivadev2/convert/convert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <optional>
#include <regex>
#include <thread>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <parquet/arrow/writer.h>

#include "convert/convert_support.h"
#include "format/format_support.h"
#include "pool_support.h"
#include "qv_common/uuid.h"
#include "ruzezivadev2/codec/codec.h"
#include "ruzezivadev2/format/dispatch/decode.h"
#include "ruzezivadev2/format/dispatch/encode.h"
#include "ruzezivadev2/format/left_out.h"
#include "ruzezivadev2/io/client.h"
#include "transporter/retry.h"
#include "transporter/executor.h"

namespace qv_zederud::ruzezivadev2::convert {
namespace {

namespace fs = std::filesystem;
using namespace format_support;
using format::DecodeOptions;

// 1,000 rows of numbers, text with nulls and a zoned timestamp.
std::shared_ptr<arrow::Table> sample_table() {
  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  arrow::TimestampBuilder times(arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), arrow::default_memory_pool());
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(ids.Append(i).ok());
    EXPECT_TRUE((i % 7 == 0 ? names.AppendNull() : names.Append("name " + std::to_string(i))).ok());
    EXPECT_TRUE(times.Append(1'700'000'000'000LL + i).ok());
  }
  auto schema = arrow::schema(
      {arrow::field("id", arrow::int64()), arrow::field("name", arrow::utf8()), arrow::field("at", times.type())});
  return arrow::Table::Make(schema,
                            {ids.Finish().ValueOrDie(), names.Finish().ValueOrDie(), times.Finish().ValueOrDie()});
}

Batches batches_of(const arrow::Table& table, int64_t rows_per_batch) {
  arrow::TableBatchReader reader(table);
  reader.set_chunksize(rows_per_batch);
  Batches out;
  for (std::shared_ptr<arrow::RecordBatch> batch; reader.ReadNext(&batch).ok() && batch;) out.push_back(batch);
  return out;
}

// The sample in each splittable format: Parquet in 10 row groups, Avro in 8
// blocks, NDJSON and text with one record per line.
std::shared_ptr<arrow::Buffer> sample_source(Format format) {
  const auto table = sample_table();
  switch (format) {
    case Format::Parquet: {
      auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
      EXPECT_TRUE(parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 100).ok());
      return sink->Finish().ValueOrDie();
    }
    case Format::Avro:
    case Format::Ndjson: {
      auto bytes = format::dispatch::encode_batches(format, table->schema(), batches_of(*table, 125));
      EXPECT_TRUE(bytes.ok()) << bytes.error().message();
      return *bytes;
    }
    default: {
      std::string text;
      for (int i = 0; i < 1000; ++i) text += "message " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
      return buffer(text);
    }
  }
}

DecodeOptions options_with(std::size_t batch_size) {
  DecodeOptions options;
  options.batch_size = batch_size;
  return options;
}

TEST(RangedConvert, PiecesDecodedInParallelGiveTheSequentialOutput) {
  for (Format source : {Format::Parquet, Format::Avro, Format::Ndjson, Format::Text}) {
    SCOPED_TRACE(std::string(display_name(source)));
    const auto bytes = sample_source(source);
    const auto options = options_with(64);
    auto sequential = sequential_convert(source, "in", bytes, options, Format::Ndjson, {});
    ASSERT_TRUE(sequential.ok()) << sequential.error().message();
    EXPECT_EQ(sequential->rows, 1000u);

    // The pieces of a four-way cut, whatever this machine's processors.
    DecodeOptions parse = options;
    parse.infer_records = 1000;
    auto spans = source == Format::Parquet ? split::split_row_groups(bytes, 4)
                 : source == Format::Avro
                     ? Result<std::optional<std::vector<split::Span>>>(split::split_avro("in", bytes, 4))
                     : split::split_lines(source, "in", bytes, 4, source == Format::Ndjson, 1000);
    ASSERT_TRUE(spans.ok()) << spans.error().message();
    ASSERT_TRUE(spans->has_value());
    ASSERT_EQ((*spans)->size(), 4u);
    auto decoded = decode_spans(std::move(**spans), options);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->rows, 1000u);
    auto encoded =
        format::dispatch::encode_batches(Format::Ndjson, decoded->batches.front()->schema(), decoded->batches);
    ASSERT_TRUE(encoded.ok()) << encoded.error().message();
    EXPECT_EQ(encoded->get()->ToString(), sequential->bytes()->ToString());

    auto ranged = ranged_convert(source, "in", bytes, options, Format::Ndjson, {});
    ASSERT_TRUE(ranged.ok()) << ranged.error().message();
    EXPECT_EQ(ranged->rows, 1000u);
    EXPECT_EQ(ranged->bytes()->ToString(), sequential->bytes()->ToString());
  }
}

split::Span ndjson_slice(const std::string& text, std::shared_ptr<arrow::Schema> schema) {
  return split::Span{split::Span::Slice{"n", buffer(text), std::move(schema), Format::Ndjson, {}}};
}

TEST(DecodeSpans, TheFirstFailingSpanInOrderIsTheResult) {
  auto schema = arrow::schema({arrow::field("x", arrow::int64())});
  std::string good;
  for (int i = 0; i < 20000; ++i) good += "{\"x\":" + std::to_string(i) + "}\n";
  // The second span fails only at its end, the third at once.
  const std::string late_failure = good + "{\"x\":\"text\"}\n";
  const std::string early_failure = "not json\n";
  auto alone = decode_spans({ndjson_slice(late_failure, schema)}, {});
  ASSERT_FALSE(alone.ok());

  for (int round = 0; round < 5; ++round) {
    auto result = decode_spans(
        {ndjson_slice(good, schema), ndjson_slice(late_failure, schema), ndjson_slice(early_failure, schema)}, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), alone.error().message());
  }
}

TEST(DecodeSpans, KeepsTheBatchesOfEachSpanInSpanOrder) {
  auto schema = arrow::schema({arrow::field("x", arrow::int64())});
  std::vector<split::Span> spans;
  for (int span = 0; span < 6; ++span) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "{\"x\":" + std::to_string(span * 10 + i) + "}\n";
    spans.push_back(ndjson_slice(text, schema));
  }
  auto decoded = decode_spans(std::move(spans), options_with(4));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->rows, 60u);
  std::vector<std::string> want;
  for (int i = 0; i < 60; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(column(schema, decoded->batches, "x"), want);
}

// The pieces of an NDJSON source report the fields they leave out to the
// one collector of their options, which keeps each by the first line it
// appears on, whichever piece reports first.
TEST(DecodeSpans, FieldsLeftOutAreNamedByTheirFirstLineWhateverThePiece) {
  std::string text;
  for (int line = 1; line <= 8000; ++line)
    text += line == 1500 || (line > 2000 && line % 1000 == 0) ? "{\"a\":1,\"late\":{\"b\":2}}\n" : "{\"a\":1}\n";
  auto options = options_with(100);
  options.left_out = std::make_shared<format::LeftOutFields>();
  auto spans = split::split_lines(Format::Ndjson, "in", buffer(text), 4, true, 1024);
  ASSERT_TRUE(spans.ok() && spans->has_value());
  ASSERT_EQ((*spans)->size(), 4u);
  auto decoded = decode_spans(std::move(**spans), options);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->rows, 8000u);
  const auto left_out = options.left_out->by_line();
  ASSERT_EQ(left_out.size(), 1u);
  EXPECT_EQ(left_out[0].path, "/late");
  EXPECT_EQ(left_out[0].line, 1500u);
}

// Rows of a number and a text of about 100 bytes, in a Parquet file of 16 row
// groups cut into four pieces.
struct NumberedTexts {
  std::shared_ptr<arrow::Table> table;
  std::vector<split::Span> spans;
};
NumberedTexts numbered_texts(int64_t rows) {
  arrow::Int64Builder ids;
  arrow::StringBuilder texts;
  for (int64_t i = 0; i < rows; ++i) {
    EXPECT_TRUE(ids.Append(i).ok());
    EXPECT_TRUE(texts.Append(std::to_string(i) + std::string(96, 'x')).ok());
  }
  auto table =
      arrow::Table::Make(arrow::schema({arrow::field("id", arrow::int64()), arrow::field("text", arrow::utf8())}),
                         {ids.Finish().ValueOrDie(), texts.Finish().ValueOrDie()});
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  EXPECT_TRUE(parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, rows / 16).ok());
  auto spans = split::split_row_groups(sink->Finish().ValueOrDie(), 4);
  EXPECT_TRUE(spans.ok() && spans->has_value());
  return {table, std::move(**spans)};
}

// The rest of `batches` after `taken`, as one table.
std::shared_ptr<arrow::Table> drained(format::BatchIterator& batches, Batches taken = {}) {
  for (;;) {
    auto batch = batches.next();
    EXPECT_TRUE(batch.ok()) << batch.error().message();
    if (!batch.ok() || !*batch) break;
    taken.push_back(*batch);
  }
  return arrow::Table::FromRecordBatches(taken).ValueOrDie();
}

// A consumer that takes one batch and then stalls (a slow writer) holds the
// pieces back: they stop at the bound on batches decoded ahead instead of
// decoding the whole source, and once taken the batches come in source order.
TEST(DecodeInOrder, PiecesDecodeAheadOfASlowConsumerOnlyUpToTheBound) {
  auto source = numbered_texts(400'000);  // about 45 MB decoded
  auto* pool = arrow::default_memory_pool();
  const int64_t before = pool->bytes_allocated();
  auto batches = decode_in_order(split::openers(std::move(source.spans), options_with(8192)), 4, int64_t{2} << 20);
  auto first = batches->next();
  ASSERT_TRUE(first.ok() && *first) << (first.ok() ? "no batch" : first.error().message());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // pieces past the bound would go on meanwhile
  // The bound, a batch past it in each piece and each reader's own state
  // (about 3 MB here), where the whole source would be 45 MB.
  EXPECT_LT(pool->bytes_allocated() - before, 24 << 20);
  EXPECT_TRUE(drained(*batches, {*first})->Equals(*source.table));
}

// Dropping the stream lets the pieces waiting for room go: they end and free
// what they hold.
TEST(DecodeInOrder, ADroppedStreamEndsThePiecesWaitingForRoom) {
  auto source = numbered_texts(400'000);
  auto* pool = arrow::default_memory_pool();
  const int64_t before = pool->bytes_allocated();
  auto batches = decode_in_order(split::openers(std::move(source.spans), options_with(8192)), 4, int64_t{1} << 20);
  ASSERT_TRUE(batches->next().ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pieces fill the room and wait
  batches.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool->bytes_allocated() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LE(pool->bytes_allocated(), before);
}

// With no thread of the I/O pool free, each piece is decoded by the consumer
// as it takes the batches, however small the bound and however many workers
// were asked for: it never waits for itself.
TEST(DecodeInOrder, PiecesNoThreadStartedAreDecodedByTheConsumer) {
  for (const std::size_t running : {1, 2, 4}) {
    auto source = numbered_texts(64'000);
    testing::Gate gate;
    testing::FullIoPool full(gate);
    auto batches = decode_in_order(split::openers(std::move(source.spans), options_with(1000)), running, 1);
    EXPECT_TRUE(drained(*batches)->Equals(*source.table)) << running;
  }
}

using Batch = std::shared_ptr<arrow::RecordBatch>;

// `count` batches of 1,000 numbers counting up from 0, then `end`; counts
// the batches read, in a counter that may outlive it.
class Counted final : public format::BatchIterator {
 public:
  Counted(int count, Result<Batch> end) : count_(count), end_(std::move(end)) {}
  Result<Batch> next() override {
    const int batch = *read;
    if (batch >= count_) return end_;
    arrow::Int64Builder numbers;
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(numbers.Append(batch * 1000 + i).ok());
    ++*read;
    return arrow::RecordBatch::Make(arrow::schema({arrow::field("n", arrow::int64())}), 1000,
                                    {numbers.Finish().ValueOrDie()});
  }
  const std::shared_ptr<std::atomic<int>> read = std::make_shared<std::atomic<int>>(0);

 private:
  const int count_;
  const Result<Batch> end_;
};

// The numbers of the batches taken, in order, and the end: "end" or the failure.
std::pair<std::vector<int64_t>, std::string> taken(format::BatchIterator& batches) {
  std::vector<int64_t> numbers;
  for (;;) {
    auto batch = batches.next();
    if (!batch.ok()) return {numbers, batch.error().message()};
    if (!*batch) return {numbers, "end"};
    const auto& column = static_cast<const arrow::Int64Array&>(*(*batch)->column(0));
    for (int64_t i = 0; i < column.length(); ++i) numbers.push_back(column.Value(i));
  }
}

std::vector<int64_t> counting(int64_t n) {
  std::vector<int64_t> numbers(static_cast<std::size_t>(n));
  std::iota(numbers.begin(), numbers.end(), 0);
  return numbers;
}

// A source is read ahead of a consumer that stalls only up to the bound (a
// batch here is 8,000 bytes), and its batches and its end, or its failure
// after every batch before it, come in order; dropped early, the reading stops.
TEST(ReadAhead, ReadsAheadUpToTheBoundAndGivesTheSourceInOrder) {
  const Result<Batch> ends[] = {Batch(), other_error("damaged")};
  for (const auto& end : ends) {
    auto source = std::make_unique<Counted>(100, end);
    const auto read = source->read;
    auto batches = read_ahead(std::move(source), 3 * 8000);
    ASSERT_TRUE(batches->next().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a reader past the bound would go on
    EXPECT_LE(*read, 5);
    auto [numbers, last] = taken(*batches);
    const auto first = counting(1000);
    numbers.insert(numbers.begin(), first.begin(), first.end());
    EXPECT_EQ(numbers, counting(100'000));
    EXPECT_EQ(last, end.ok() ? "end" : end.error().message());
    EXPECT_EQ(batches->next().ok(), end.ok()) << "the failure again";
  }
  auto source = std::make_unique<Counted>(1'000'000, Batch());
  const auto read = source->read;
  auto batches = read_ahead(std::move(source), 8000);
  ASSERT_TRUE(batches->next().ok());
  batches.reset();
  EXPECT_LE(*read, 3) << "the reader stopped at the bound and went no further once dropped";
}

// With no thread of the I/O pool free, the consumer reads as it takes.
TEST(ReadAhead, TheConsumerReadsWhenNoThreadIsFree) {
  testing::Gate gate;
  testing::FullIoPool full(gate);
  auto batches = read_ahead(std::make_unique<Counted>(20, Batch()), 1);
  EXPECT_EQ(taken(*batches), std::make_pair(counting(20'000), std::string("end")));
}

// Batches of 1,000 numbers (8,000 bytes) that count how many were decoded
// before the consumer was done with the ones before, which it says by
// `released` before it asks for the next.
struct Holding {
  std::atomic<int> decoded = 0;
  std::atomic<int> released = 0;
  std::atomic<int> decoded_ahead = 0;
};
class HeldBatches final : public format::BatchIterator {
 public:
  HeldBatches(int count, std::shared_ptr<Holding> holding) : count_(count), holding_(std::move(holding)) {}
  Result<Batch> next() override {
    if (holding_->decoded != holding_->released) ++holding_->decoded_ahead;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (count_-- == 0) return Batch();
    ++holding_->decoded;
    arrow::Int64Builder numbers;
    EXPECT_TRUE(numbers.AppendEmptyValues(1000).ok());
    return arrow::RecordBatch::Make(arrow::schema({arrow::field("n", arrow::int64())}), 1000,
                                    {numbers.Finish().ValueOrDie()});
  }

 private:
  int count_;
  const std::shared_ptr<Holding> holding_;
};

// The batches of `batches`, each held by a consumer that takes a moment with
// it (the pieces would decode ahead meanwhile) and releases it before asking
// for the next.
int held_one_by_one(format::BatchIterator& batches, Holding& holding) {
  int taken = 0;
  for (;;) {
    auto batch = batches.next();
    EXPECT_TRUE(batch.ok()) << batch.error().message();
    if (!batch.ok() || !*batch) return taken;
    ++taken;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    batch->reset();
    ++holding.released;
  }
}

// Once a batch past the bound on batches held is seen, nothing is decoded
// ahead of the consumer: neither the next batch of a piece nor another
// piece, however many workers, nor a source read ahead. Each batch is
// decoded when the consumer asks for it.
TEST(DecodeInOrder, NothingDecodesAheadOfBatchesPastTheBound) {
  auto holding = std::make_shared<Holding>();
  std::vector<format::PieceOpener> pieces;
  for (int p = 0; p < 6; ++p) {
    pieces.push_back([holding]() -> Result<format::BatchStream> {
      return format::BatchStream{nullptr, std::make_unique<HeldBatches>(2, holding)};
    });
  }
  auto batches = decode_in_order(std::move(pieces), 3, /*ahead_bytes=*/4000);
  EXPECT_EQ(held_one_by_one(*batches, *holding), 12);
  EXPECT_EQ(holding->decoded_ahead, 0);

  auto read = std::make_shared<Holding>();
  auto ahead = read_ahead(std::make_unique<HeldBatches>(12, read), /*ahead_bytes=*/4000);
  EXPECT_EQ(held_one_by_one(*ahead, *read), 12);
  EXPECT_EQ(read->decoded_ahead, 0);
}

// Pieces of three batches of 1,000 numbers each, numbered on from piece to
// piece; each batch takes a moment to decode, and the pieces open at once are
// counted.
struct CountedPieces {
  std::vector<format::PieceOpener> openers;
  std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> open_now = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> most_open = std::make_shared<std::atomic<int>>(0);
};
CountedPieces counted_pieces(int count, std::optional<int> failing = std::nullopt) {
  class Piece final : public format::BatchIterator {
   public:
    Piece(int first, bool fails, const CountedPieces& counts) : first_(first), fails_(fails), counts_(counts) {
      ++*counts_.opened;
      const int now = ++*counts_.open_now;
      for (int most = *counts_.most_open; now > most && !counts_.most_open->compare_exchange_weak(most, now);) {
      }
    }
    ~Piece() override { end(); }
    Result<Batch> next() override {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (batch_ == 3) {
        end();
        if (fails_) return other_error("piece damaged");
        return Batch();
      }
      arrow::Int64Builder numbers;
      for (int i = 0; i < 1000; ++i) EXPECT_TRUE(numbers.Append((first_ + batch_) * 1000 + i).ok());
      ++batch_;
      return arrow::RecordBatch::Make(arrow::schema({arrow::field("n", arrow::int64())}), 1000,
                                      {numbers.Finish().ValueOrDie()});
    }

   private:
    void end() {
      if (!std::exchange(ended_, true)) --*counts_.open_now;
    }
    const int first_;
    const bool fails_;
    const CountedPieces counts_;
    int batch_ = 0;
    bool ended_ = false;
  };
  CountedPieces pieces;
  for (int p = 0; p < count; ++p) {
    pieces.openers.push_back([p, fails = failing == p, counts = pieces]() -> Result<format::BatchStream> {
      return format::BatchStream{nullptr, std::make_unique<Piece>(p * 3, fails, counts)};
    });
  }
  return pieces;
}

// At most `running` pieces decode at once, in piece order, and a worker done
// with its piece takes the next without waiting for the consumer to reach
// it: with a consumer that stalls after its first batch, every piece is
// decoded within the bound. The batches come in piece order, up to the first
// failing piece's failure after its batches.
TEST(DecodeInOrder, AtMostRunningPiecesDecodeAtOnceEachWorkerGoingOnToTheNext) {
  for (const std::optional<int> failing : {std::optional<int>(), std::optional<int>(5)}) {
    auto pieces = counted_pieces(8, failing);
    auto batches = decode_in_order(pieces.openers, 3);
    auto first = batches->next();
    ASSERT_TRUE(first.ok() && *first);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (*pieces.opened < 8 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(*pieces.opened, 8) << "the workers went on without the consumer";
    EXPECT_LE(*pieces.most_open, 3);
    EXPECT_GE(*pieces.most_open, 2) << "pieces decoded at once";
    auto [numbers, last] = taken(*batches);
    const auto expected = counting(failing ? (*failing + 1) * 3000 : 24'000);
    numbers.insert(numbers.begin(), expected.begin(), expected.begin() + 1000);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(last, failing ? "piece damaged" : "end");
  }
}

TEST(RangedConvert, APieceThatFailsToDecodeGoesBeforeTheWritersFailure) {
  // The writer refuses the target at its first batch, while the last piece
  // is still decoding towards its bad line.
  if (available_parallelism() < 2) GTEST_SKIP() << "one processor: nothing is cut";
  std::string good;
  for (int i = 0; i < 50000; ++i) good += "{\"x\":" + std::to_string(i) + "}\n";
  auto refused = ranged_convert(Format::Ndjson, "in", buffer(good), {}, Format::Excel, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().as<TransporterError::UnsupportedTarget>()) << refused.error().debug();

  auto failed = ranged_convert(Format::Ndjson, "in", buffer(good + good + "not json\n"), {}, Format::Excel, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().as<TransporterError::Arrow>()) << failed.error().debug();
}

TEST(RangedConvert, PiecesWithoutRowsFallBackToTheWholeSourceAndItsSchema) {
  // Two Avro blocks of no records: the pieces decode to nothing.
  const std::string schema_json = R"({"type":"record","name":"r","fields":[{"name":"a","type":"long"}]})";
  std::string avro = "Obj\x01";
  auto varint = [&](std::int64_t v) {
    std::string out;
    format::avro::write_long(v, out);
    return out;
  };
  const std::string sync = "0123456789abcdef";
  avro += varint(1) + varint(11) + "avro.schema" + varint(static_cast<std::int64_t>(schema_json.size())) + schema_json +
          varint(0) + sync;
  avro += varint(0) + varint(0) + sync + varint(0) + varint(0) + sync;

  auto converted = ranged_convert(Format::Avro, "e.avro", buffer(avro), {}, Format::Parquet, {});
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  EXPECT_EQ(converted->rows, 0u);
  auto stream = format::dispatch::decode_with_schema(Format::Parquet, "", converted->bytes(), {});
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EXPECT_EQ(stream->schema->ToString(), "a: int64 not null");
}

TEST(SequentialConvert, CountsRowsAndRefusesReadOnlyTargets) {
  const auto bytes = buffer("a,b\n1,x\n2,y\n3,z\n");
  auto converted = sequential_convert(Format::Csv, "in.csv", bytes, options_with(2), Format::Csv, {{false, ';'}});
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  EXPECT_EQ(converted->rows, 3u);
  EXPECT_EQ(converted->bytes()->ToString(), "1;x\n2;y\n3;z\n");
  for (Format target : {Format::Text, Format::Excel, Format::Ebcdic}) {
    auto refused = sequential_convert(Format::Csv, "in.csv", bytes, {}, target, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().as<TransporterError::UnsupportedTarget>()) << refused.error().debug();
  }
}

TEST(SiblingPath, NamesAFreshFileBesideThePath) {
  const fs::path output = "/staging/output-abc";
  const auto first = sibling_path(output, "dec");
  EXPECT_EQ(first.parent_path(), output.parent_path());
  EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex(R"(output-abc\.dec\.[0-9a-f]{32})"))) << first;
  EXPECT_NE(sibling_path(output, "dec"), first);
  EXPECT_TRUE(std::regex_match(sibling_path("/", "raw").filename().string(), std::regex(R"(\.raw\.[0-9a-f]{32})")));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string compressed(Codec codec, const std::string& text) {
  auto bytes = codec::compress_all(codec, buffer(text));
  EXPECT_TRUE(bytes.ok());
  return (*bytes)->ToString();
}

TEST(ConvertFiles, DecompressesConvertsAndCompressesLeavingNoSiblings) {
  TempDir dir;
  const std::string source = dir.write("in.csv.gz", compressed(Codec::Gzip, "id,name\n1,a\n2,b\n3,c\n"));
  const fs::path output = dir.file("out");
  auto rows = convert_files(source, Format::Csv, Codec::Gzip, "in.csv.gz", {}, output, Format::Ndjson, Codec::Zstd, {});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(*rows, 3u);
  EXPECT_EQ(names_in(output.parent_path()), (std::vector<std::string>{"in.csv.gz", "out"}));
  std::ifstream in(output, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  auto plain = codec::decompress_all(Codec::Zstd, buffer(stored), "out");
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ((*plain)->ToString(), "{\"id\":1,\"name\":\"a\"}\n{\"id\":2,\"name\":\"b\"}\n{\"id\":3,\"name\":\"c\"}\n");
}

TEST(ConvertFiles, FailuresLeaveNoSiblingBehind) {
  const std::string good = compressed(Codec::Gzip, "id\n1\n2\n");
  struct Case {
    const char* what;
    std::string stored;
    Format source;
    Format target;
  };
  const Case cases[] = {
      {"corrupt compressed source", good.substr(0, good.size() / 2) + "garbage", Format::Csv, Format::Csv},
      {"text that is not UTF-8", compressed(Codec::Gzip, "\xff\xfe\n"), Format::Text, Format::Csv},
      {"read-only target", good, Format::Csv, Format::Excel},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string source = dir.write("in.gz", c.stored);
    const fs::path output = dir.file("out");
    auto rows = convert_files(source, c.source, Codec::Gzip, "in.gz", {}, output, c.target, Codec::Zstd, {});
    EXPECT_FALSE(rows.ok()) << c.what;
    EXPECT_EQ(names_in(output.parent_path()), std::vector<std::string>{"in.gz"}) << c.what;
  }
}

// A Parquet file's row groups decode several at once: the text is the one
// written from the file held in memory and read as one stream.
TEST(ConvertFileCounted, AParquetFileDecodedByRowGroupsKeepsItsRowOrder) {
  TempDir dir;
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  const auto table = numbered_texts(50'000).table;
  ASSERT_TRUE(parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 3'000).ok());
  const auto bytes = sink->Finish().ValueOrDie();
  const std::string source = dir.write("in.parquet", bytes->ToString());
  auto rows = convert_file_counted(Format::Parquet, "in.parquet", source, options_with(1000), Format::Csv,
                                   dir.file("out.csv"), {});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(*rows, 50'000u);
  auto whole = sequential_convert(Format::Parquet, "in.parquet", bytes, options_with(1000), Format::Csv, {});
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(file_support::read_file(dir.file("out.csv")), whole->bytes()->ToString());
}

TEST(ConvertFileCounted, CountsTheRowsWritten) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 25; ++i) text += "{\"i\":" + std::to_string(i) + "}\n";
  const std::string source = dir.write("in.ndjson", text);
  auto rows =
      convert_file_counted(Format::Ndjson, "in.ndjson", source, options_with(4), Format::Csv, dir.file("out.csv"), {});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(*rows, 25u);
}

ConvertJob job_between(const io::Store& source, const io::Store& target) {
  return ConvertJob{source, "in.csv.gz", target, {}, {}, false, Format::Csv, Format::Parquet, Codec::Gzip, Codec::Zstd};
}

TEST(ConvertOne, WritesTheCompressedTargetWithOnePut) {
  TempDir dir;
  const fs::path in = dir.write("in.csv.gz", compressed(Codec::Gzip, "a,b\n1,x\n2,y\n"));
  const fs::path out = dir.file("out.parquet.zstd");
  auto source = std::make_shared<convert_support::FlakyClient>(0);
  auto target = std::make_shared<convert_support::FlakyClient>(0);
  auto outcome =
      convert_one(job_between(convert_support::flaky_store(source, in), convert_support::flaky_store(target, out)));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->rows, 2u);
  EXPECT_EQ((*outcome)->bytes, fs::file_size(out));
  EXPECT_EQ(source->reads, 1);
  EXPECT_EQ(target->uploads, 1);
  std::ifstream stored(out, std::ios::binary);
  auto parquet =
      codec::decompress_all(Codec::Zstd, buffer(std::string((std::istreambuf_iterator<char>(stored)), {})), "out");
  ASSERT_TRUE(parquet.ok()) << parquet.error().message();
  auto batches = read_all([&] { return format::dispatch::decode_with_schema(Format::Parquet, "", *parquet, {}); });
  ASSERT_TRUE(batches.ok()) << batches.error().message();
  EXPECT_EQ(column(batches->front()->schema(), *batches, "b"), (std::vector<std::string>{"x", "y"}));
}

TEST(ConvertOne, FailuresBeforeThePutLeaveTheTargetUntouched) {
  struct Case {
    const char* what;
    std::string stored;
    Format target_format;
    bool (*expected)(const TransporterError&);
  };
  const Case cases[] = {
      {"source declared gzip that is not", "a,b\n1,x\n", Format::Parquet,
       [](const TransporterError& e) { return e.as<TransporterError::CodecMismatch>() != nullptr; }},
      {"read-only target", compressed(Codec::Gzip, "a,b\n1,x\n"), Format::Excel,
       [](const TransporterError& e) { return e.as<TransporterError::UnsupportedTarget>() != nullptr; }},
      {"undecodable source", compressed(Codec::Gzip, "a,b\n1,x,extra\n"), Format::Parquet,
       [](const TransporterError& e) { return e.as<TransporterError::Arrow>() != nullptr; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path in = dir.write("in.csv.gz", c.stored);
    const fs::path out = dir.write("out", "previous");
    auto source = std::make_shared<convert_support::FlakyClient>(0);
    auto target = std::make_shared<convert_support::FlakyClient>(0);
    auto job = job_between(convert_support::flaky_store(source, in), convert_support::flaky_store(target, out));
    job.target_format = c.target_format;
    auto outcome = convert_one(job);
    ASSERT_FALSE(outcome.ok()) << c.what;
    EXPECT_TRUE(c.expected(outcome.error())) << c.what << ": " << outcome.error().debug();
    EXPECT_TRUE(transporter::retry::classify(outcome.error())) << c.what << ": never retried";
    EXPECT_EQ(source->reads, 1) << c.what;
    EXPECT_EQ(target->uploads, 0) << c.what;
    std::ifstream kept(out);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "previous") << c.what;
  }
}

TEST(ConvertOne, ASourceTooLargeForMemoryOnceDecompressedOrEncodedIsLeftToTheStagedPath) {
  // The limit holds each of the decompressed source and the encoded output.
  constexpr std::size_t kLimit = 4096;
  std::string csv = "a,b\n";
  while (csv.size() < 2 * kLimit) csv += std::to_string(csv.size()) + ",x\n";
  std::string small_csv = "a,b\n";
  while (small_csv.size() < kLimit / 2) small_csv += std::to_string(small_csv.size()) + ",x\n";
  std::string lines;
  while (lines.size() < kLimit / 2) lines += "a line of text\n";
  struct Case {
    const char* what;
    std::string stored;
    Format source_format;
    Codec source_codec;
    Format target_format;
    bool ranged;
    bool in_memory;
  };
  const Case cases[] = {
      {"gzip source that expands past the limit", compressed(Codec::Gzip, csv), Format::Csv, Codec::Gzip,
       Format::Parquet, false, false},
      {"plain source past the limit", csv, Format::Csv, Codec::None, Format::Parquet, false, false},
      {"output that grows past the limit", small_csv, Format::Csv, Codec::None, Format::Ndjson, false, false},
      {"output of pieces that grows past the limit", lines, Format::Text, Codec::None, Format::Ndjson, true, false},
      {"source and output within the limit", small_csv, Format::Csv, Codec::None, Format::Csv, false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path in = dir.write("in", c.stored);
    const fs::path out = dir.write("out", "previous");
    auto target = std::make_shared<convert_support::FlakyClient>(0);
    auto job = job_between(convert_support::flaky_store(std::make_shared<convert_support::FlakyClient>(0), in),
                           convert_support::flaky_store(target, out));
    job.source_format = c.source_format;
    job.source_codec = c.source_codec;
    job.target_format = c.target_format;
    job.target_codec = Codec::None;
    job.ranged = c.ranged;
    job.memory_limit = kLimit;
    auto outcome = convert_one(job);
    ASSERT_TRUE(outcome.ok()) << c.what << ": " << outcome.error().message();
    EXPECT_EQ(outcome->has_value(), c.in_memory) << c.what;
    EXPECT_EQ(target->uploads, c.in_memory ? 1 : 0) << c.what;
    std::ifstream kept(out);
    const std::string now((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(now, c.in_memory ? c.stored : "previous") << c.what;
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::convert
