/*
 * Tests the Parquet decoders of reader.h by writing Arrow tables to Parquet bytes in memory,
 * decoding them back and comparing the result with the source. The bytes are decoded from a
 * buffer, from a file, from chosen row groups, or as one piece per row group. Each decode call
 * first makes a stream, which fails at once on bad framing or on rows past the byte bound. The
 * stream is then drained batch by batch, and damaged pages, dictionary indices past their
 * dictionary and decimals past their precision must surface there as errors. Helpers from
 * format_support turn streams or stream-making calls into batches, and batches into a table.
 */
#include "ruzezivadev2/format/parquet/reader.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <thread>

#include <arrow/io/memory.h>
#include <parquet/arrow/writer.h>

#include "format/format_support.h"

namespace qv_zederud::ruzezivadev2::format::parquet {
namespace {

using namespace format_support;

// 3,000 rows in row groups of 1,000: numbers, text with nulls, a zoned
// timestamp, a decimal and a list.
std::shared_ptr<arrow::Table> sample_table() {
  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  // A timestamp type carries a unit and a zone, so this builder needs its type and pool given
  // explicitly.
  arrow::TimestampBuilder times(arrow::timestamp(arrow::TimeUnit::MICRO, "Europe/Paris"), arrow::default_memory_pool());
  arrow::Decimal128Builder amounts(arrow::decimal128(12, 3));
  arrow::ListBuilder tags(arrow::default_memory_pool(), std::make_shared<arrow::Int32Builder>());
  // value_builder() is typed as a plain ArrayBuilder, so the cast is needed to append Int32
  // elements. Elements appended after tags.Append() belong to the list that call opened.
  auto& tag_values = static_cast<arrow::Int32Builder&>(*tags.value_builder());
  for (int i = 0; i < 3000; ++i) {
    EXPECT_TRUE(ids.Append(i).ok());
    // Every fifth row (0, 5, 10, …) gets a null name, so 600 of the 3,000 names are null.
    EXPECT_TRUE((i % 5 == 0 ? names.AppendNull() : names.Append("name " + std::to_string(i))).ok());
    // Each step adds 1,000,001 µs, so rows differ in both whole seconds and microseconds. For
    // example, row 2 is the base plus 2,000,002.
    EXPECT_TRUE(times.Append(1'700'000'000'000'000LL + i * 1'000'001LL).ok());
    // The unscaled value is i * 1000 + 7 with scale 3, so row 4 holds 4.007.
    EXPECT_TRUE(amounts.Append(arrow::Decimal128(i * 1000 + 7)).ok());
    EXPECT_TRUE(tags.Append().ok());
    // Row i gets i % 3 elements. Row 0 is an empty list, row 1 is [0], row 2 is [0, 1], and row 3
    // is empty again.
    for (int k = 0; k < i % 3; ++k) EXPECT_TRUE(tag_values.Append(k).ok());
  }
  // Only id is declared non-nullable. The other types are taken from their builders, so the zone,
  // precision and list type match the arrays exactly.
  auto schema = arrow::schema({arrow::field("id", arrow::int64(), false), arrow::field("name", arrow::utf8()),
                               arrow::field("at", times.type()), arrow::field("amount", amounts.type()),
                               arrow::field("tags", tags.type())});
  return arrow::Table::Make(schema,
                            {ids.Finish().ValueOrDie(), names.Finish().ValueOrDie(), times.Finish().ValueOrDie(),
                             amounts.Finish().ValueOrDie(), tags.Finish().ValueOrDie()});
}

// store_schema puts the Arrow schema into the file's metadata, so a reader can restore Arrow types
// such as the time zone that the schema comparisons check.
std::shared_ptr<arrow::Buffer> parquet_bytes(const arrow::Table& table) {
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  auto properties = ::parquet::ArrowWriterProperties::Builder().store_schema()->build();
  // A chunk size of 1,000 rows splits the 3,000-row sample into the three row groups that the
  // row-group tests count on.
  EXPECT_TRUE(::parquet::arrow::WriteTable(table, arrow::default_memory_pool(), sink, 1000,
                                           ::parquet::default_writer_properties(), properties)
                  .ok());
  return sink->Finish().ValueOrDie();
}

// The copy into a std::string lets tests damage single bytes or write the bytes to a file.
std::string text_of(const std::shared_ptr<arrow::Buffer>& bytes) { return bytes->ToString(); }

// The batches of a file's row groups, piece after piece; the first failure
// ends them.
Result<Batches> read_pieces(const std::string& path, std::size_t batch_size) {
  // This yields the file's schema and one opener per row group. The openers are called in order,
  // so rows come back in file order.
  QV_TRY(auto pieces, decode_file_row_groups(path, batch_size));
  Batches all;
  for (const auto& open : pieces.open) {
    QV_TRY(auto stream, open());
    // Every piece must have the file's schema, or the collected batches could not form one table.
    if (!stream.schema->Equals(*pieces.schema)) return other_error("a piece of another schema");
    QV_TRY(auto batches, drain(stream));
    all.insert(all.end(), batches.begin(), batches.end());
  }
  return all;
}

TEST(ParquetReader, ReadsEveryColumnInBatchesOfTheBatchSize) {
  const auto table = sample_table();
  const auto bytes = parquet_bytes(*table);
  // A batch size of 300 does not divide the 1,000-row groups, so batches can fall short of 300.
  // That is why only an upper bound is checked.
  auto stream = decode_bytes(bytes, 300);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EXPECT_TRUE(stream->schema->Equals(*table->schema())) << stream->schema->ToString();
  auto batches = drain(*stream);
  ASSERT_TRUE(batches.ok()) << batches.error().message();
  for (auto size : sizes(*batches)) EXPECT_LE(size, 300);
  // Rebuilding one table and comparing it checks the row order, nulls, time zone, decimals and
  // lists in a single step.
  EXPECT_TRUE(table_of(stream->schema, *batches)->Equals(*table));
}

TEST(ParquetReader, FileAndBufferGiveTheSameBatches) {
  TempDir dir;
  const auto bytes = parquet_bytes(*sample_table());
  const std::string path = dir.write("in.parquet", text_of(bytes));
  // A size of 1 gives one row per batch, 333 does not divide a row group, and 8192 exceeds a whole
  // row group.
  for (std::size_t batch_size : {1, 333, 8192}) {
    auto from_file = read_all([&] { return decode_file(path, batch_size); });
    auto from_bytes = read_all([&] { return decode_bytes(bytes, batch_size); });
    ASSERT_TRUE(from_file.ok()) << from_file.error().message();
    ASSERT_TRUE(from_bytes.ok()) << from_bytes.error().message();
    expect_same_batches(*from_file, *from_bytes, "batch size " + std::to_string(batch_size));
    // By row groups, batches end with their row group, and the rows are the same.
    auto by_row_groups = read_pieces(path, batch_size);
    ASSERT_TRUE(by_row_groups.ok()) << by_row_groups.error().message();
    for (auto size : sizes(*by_row_groups)) EXPECT_LE(size, static_cast<int64_t>(batch_size));
    // The sample has 3,000 rows, so the file read yields at least one batch whose schema can be
    // taken.
    const auto schema = (*from_file)[0]->schema();
    EXPECT_TRUE(table_of(schema, *by_row_groups)->Equals(*table_of(schema, *from_file))) << batch_size;
  }
  // A file without rows: its schema, and pieces without rows.
  const auto empty = sample_table()->Slice(0, 0);
  const std::string empty_path = dir.write("empty.parquet", text_of(parquet_bytes(*empty)));
  auto pieces = decode_file_row_groups(empty_path, 8192);
  ASSERT_TRUE(pieces.ok()) << pieces.error().message();
  EXPECT_TRUE(pieces->schema->Equals(*empty->schema())) << pieces->schema->ToString();
  auto no_rows = read_pieces(empty_path, 8192);
  ASSERT_TRUE(no_rows.ok()) << no_rows.error().message();
  // table_of uses the given schema, so an empty list of batches still makes a zero-row table.
  EXPECT_EQ(table_of(pieces->schema, *no_rows)->num_rows(), 0);
}

TEST(ParquetReader, ReadsTheListedRowGroupsOnly) {
  const auto table = sample_table();
  const auto bytes = parquet_bytes(*table);
  auto count = row_group_count(bytes);
  ASSERT_TRUE(count.ok());
  // 3,000 rows in row groups of 1,000 gives 3.
  EXPECT_EQ(*count, 3);

  // Groups are listed out of order as {2, 0}, and the output follows the list. The first 1,000
  // rows read are table rows 2,000–2,999, then rows 0–999.
  auto stream = decode_row_groups(bytes, {2, 0}, 8192);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  auto batches = drain(*stream);
  ASSERT_TRUE(batches.ok()) << batches.error().message();
  auto got = table_of(stream->schema, *batches);
  ASSERT_EQ(got->num_rows(), 2000);
  EXPECT_TRUE(got->Slice(0, 1000)->Equals(*table->Slice(2000, 1000)));
  EXPECT_TRUE(got->Slice(1000, 1000)->Equals(*table->Slice(0, 1000)));

  // Valid indices are 0–2, so 3 is one past the last group. It is refused when the stream is made,
  // as a Parquet error.
  auto out_of_range = decode_row_groups(bytes, {3}, 8192);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_TRUE(out_of_range.error().as<TransporterError::Parquet>()) << out_of_range.error().debug();
}

TEST(ParquetReader, RowGroupsOfOneBufferReadOnSeveralThreads) {
  const auto table = sample_table();
  const auto bytes = parquet_bytes(*table);
  // Each slot starts as an empty Batches because a Result needs a value. Each thread writes only
  // its own slot, and all threads are joined before the slots are read, so no lock is needed.
  std::vector<Result<Batches>> results(3, Batches{});
  std::vector<std::thread> threads;
  for (int group = 0; group < 3; ++group) {
    // group is captured by value so each thread keeps its own index. All threads share bytes,
    // which they only read.
    threads.emplace_back(
        [&, group] { results[group] = read_all([&] { return decode_row_groups(bytes, {group}, 256); }); });
  }
  for (auto& thread : threads) thread.join();
  for (int group = 0; group < 3; ++group) {
    ASSERT_TRUE(results[group].ok()) << results[group].error().message();
    EXPECT_TRUE(table_of(table->schema(), *results[group])->Equals(*table->Slice(group * 1000, 1000))) << group;
  }
}

// `rows` values of `bytes` bytes each, all one value, in one row group,
// compressed with zstd: a small file that decodes to rows x bytes.
std::shared_ptr<arrow::Buffer> large_values(int rows, std::int64_t bytes, bool dictionary) {
  arrow::StringBuilder one;
  // The one value is `bytes` copies of 'v'.
  EXPECT_TRUE(one.Append(std::string(static_cast<std::size_t>(bytes), 'v')).ok());
  const std::shared_ptr<arrow::Array> value = one.Finish().ValueOrDie();
  // The table repeats the same one-value array `rows` times, so it holds rows × bytes of text
  // without building each value again.
  auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector(static_cast<std::size_t>(rows), value));
  auto table = arrow::Table::Make(arrow::schema({arrow::field("v", arrow::utf8())}), {column});
  auto properties = ::parquet::WriterProperties::Builder();
  properties.compression(::parquet::Compression::ZSTD);
  // Without a dictionary the pages hold every value plainly. With one, they hold a single
  // dictionary entry and its indices. zstd compresses the repeats in both cases.
  if (!dictionary) properties.disable_dictionary();
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  // Using `rows` as the chunk size puts every row into one row group.
  EXPECT_TRUE(::parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, rows, properties.build()).ok());
  return sink->Finish().ValueOrDie();
}

TEST(ParquetReader, BatchesOfLargeValuesHoldAboutTheBatchBytes) {
  TempDir dir;
  // Each value is 1 MiB, so 100 rows decode to 100 MiB.
  constexpr std::int64_t kValue = std::int64_t{1} << 20;
  for (const bool dictionary : {false, true}) {
    const auto bytes = large_values(100, kValue, dictionary);
    const std::string path = dir.write("large.parquet", text_of(bytes));
    for (const bool from_file : {false, true}) {
      const std::string what = std::string(dictionary ? "dictionary" : "plain") + (from_file ? ", file" : ", memory");
      // The 8,192-row batch size is larger than the 100 rows, so only the kBatchBytes byte bound
      // can split the batches.
      auto batches = read_all([&] { return from_file ? decode_file(path, 8192) : decode_bytes(bytes, 8192); });
      ASSERT_TRUE(batches.ok()) << what << ": " << batches.error().message();
      int64_t rows = 0;
      for (const auto& batch : *batches) {
        // Every value is kValue bytes, so a batch's rows times kValue is its text size.
        EXPECT_LE(batch->num_rows() * kValue, kBatchBytes) << what;
        rows += batch->num_rows();
      }
      EXPECT_EQ(rows, 100) << what;
      // The last row still holds its full 1 MiB, so bounding batch bytes never shortens a value.
      EXPECT_EQ(static_cast<const arrow::StringArray&>(*batches->back()->column(0)).value_length(0), kValue);
    }
  }
}

// A batch holds one row at least: a row group whose rows state more than the
// bound each is refused when the stream is made, before anything is decoded,
// naming it; rows within the bound read.
TEST(ParquetReader, RowGroupsOfRowsPastTheBoundAreRefusedBeforeDecoding) {
  auto schema = arrow::schema({arrow::field("v", arrow::utf8())});
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  // Each WriteTable call below ends up as its own row group, giving groups 0, 1 and 2 of 10, 1 and
  // 10 rows.
  auto writer = ::parquet::arrow::FileWriter::Open(*schema, arrow::default_memory_pool(), sink).ValueOrDie();
  // Row groups of 10 short rows, one row of 64 KiB, 10 short rows.
  for (const auto& [rows, value] :
       {std::pair{10, std::string("short")}, {1, std::string(64 << 10, 'v')}, std::pair{10, std::string("short")}}) {
    arrow::StringBuilder values;
    for (int i = 0; i < rows; ++i) ASSERT_TRUE(values.Append(value).ok());
    ASSERT_TRUE(writer->WriteTable(*arrow::Table::Make(schema, {values.Finish().ValueOrDie()})).ok());
  }
  ASSERT_TRUE(writer->Close().ok());
  const auto bytes = sink->Finish().ValueOrDie();

  // The third argument bounds the decoded bytes per row at 16 KiB. Group 1's 64 KiB row (65,536
  // bytes plus overhead, hence the 6xxxx pattern) exceeds it, so the error names row group 1.
  auto refused = decode_bytes(bytes, 8192, 16 << 10);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().as<TransporterError::Parquet>()) << refused.error().debug();
  EXPECT_TRUE(std::regex_search(refused.error().message(),
                                std::regex("^parquet error: row group 1 states 6[0-9]{4} bytes decoded for 1 row: "
                                           "6[0-9]{4} a row, more than the limit of 16384$")))
      << refused.error().message();

  // A 128 KiB bound admits the 64 KiB row, so all 10 + 1 + 10 rows read.
  auto read = read_all([&] { return decode_bytes(bytes, 8192, 128 << 10); });
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(table_of(schema, *read)->num_rows(), 21);
}

TEST(ParquetReader, DamagedFilesFailWhenTheStreamIsMade) {
  const std::string whole = text_of(parquet_bytes(*sample_table()));
  std::string bad_length = whole;
  // The footer length is the 4 little-endian bytes before the trailing magic, and size − 6 is its
  // third byte. Setting it to 0x7f makes the length at least 0x7f0000 (8,323,072), far past the
  // file.
  bad_length[bad_length.size() - 6] = '\x7f';  // footer length far past the file
  std::string bad_footer = whole;
  // This overwrites the 32 bytes just before the length field, the end of the footer itself.
  for (std::size_t i = bad_footer.size() - 40; i < bad_footer.size() - 8; ++i) bad_footer[i] = '\xff';
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"smaller than a footer", "PAR1"},
      {"not Parquet", std::string(100, 'x')},
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"footer length past the start", bad_length},
      {"footer bytes damaged", bad_footer},
  };
  for (const auto& [what, bytes] : cases) {
    auto stream = decode_bytes(buffer(bytes), 8192);
    ASSERT_FALSE(stream.ok()) << what;
    EXPECT_TRUE(stream.error().as<TransporterError::Parquet>()) << what << ": " << stream.error().debug();
    EXPECT_TRUE(stream.error().message().starts_with("parquet error: ")) << stream.error().message();
  }
  TempDir dir;
  // A file holding only the magic fails as a Parquet error, while a path that does not exist fails
  // as an Io error. Row-group pieces below keep the same split.
  auto from_file = decode_file(dir.write("short.parquet", "PAR1"), 8192);
  ASSERT_FALSE(from_file.ok());
  EXPECT_TRUE(from_file.error().as<TransporterError::Parquet>());
  auto missing = decode_file(dir.file("missing.parquet"), 8192);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().as<TransporterError::Io>());
  auto short_pieces = decode_file_row_groups(dir.file("short.parquet"), 8192);
  ASSERT_FALSE(short_pieces.ok());
  EXPECT_TRUE(short_pieces.error().as<TransporterError::Parquet>());
  auto missing_pieces = decode_file_row_groups(dir.file("missing.parquet"), 8192);
  ASSERT_FALSE(missing_pieces.ok());
  EXPECT_TRUE(missing_pieces.error().as<TransporterError::Io>());
}

TEST(ParquetReader, DamagedPagesFailWhileReading) {
  const std::string whole = text_of(parquet_bytes(*sample_table()));
  // The first data page follows the magic number: overwrite its header.
  std::string bad_page = whole;
  // Bytes 4 to 63 are replaced while the footer stays intact.
  for (std::size_t i = 4; i < 64; ++i) bad_page[i] = '\xee';
  // The footer is still readable, so making the stream succeeds. The damage only shows when pages
  // are decoded, as an Arrow error.
  auto stream = decode_bytes(buffer(bad_page), 8192);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  auto batches = drain(*stream);
  ASSERT_FALSE(batches.ok());
  EXPECT_TRUE(batches.error().as<TransporterError::Arrow>()) << batches.error().debug();
  // The error stays: a later call does not go on reading.
  auto again = stream->batches->next();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), batches.error().message());
}

// A damaged dictionary-encoded page can give indices past its dictionary:
// Arrow's reader hands them on as they are, and every later reader of the
// batch would follow them out of bounds. The read must fail instead.
TEST(ParquetReader, DictionaryIndicesPastTheDictionaryFail) {
  // "a" x 300, "b" x 300, "c" x 300 in a required dictionary column: one page
  // of three RLE runs with 2-bit indices 0, 1, 2.
  arrow::Int32Builder indices;
  // i / 300 gives index 0 for rows 0–299, 1 for rows 300–599 and 2 for rows 600–899.
  for (int i = 0; i < 900; ++i) ASSERT_TRUE(indices.Append(i / 300).ok());
  arrow::StringBuilder words;
  ASSERT_TRUE(words.AppendValues({"a", "b", "c"}).ok());
  auto column = arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                                   indices.Finish().ValueOrDie(), words.Finish().ValueOrDie());
  ASSERT_TRUE(column.ok()) << column.status().ToString();
  auto table = arrow::Table::Make(arrow::schema({arrow::field("word", (*column)->type(), false)}), {*column});
  const std::string whole = text_of(parquet_bytes(*table));

  // The intact file reads as one batch that keeps the dictionary type and equals the source
  // column.
  auto intact = read_all([&] { return decode_bytes(buffer(whole), 8192); });
  ASSERT_TRUE(intact.ok()) << intact.error().message();
  ASSERT_EQ(intact->size(), 1u);
  ASSERT_EQ((*intact)[0]->column(0)->type_id(), arrow::Type::DICTIONARY);
  EXPECT_TRUE((*intact)[0]->column(0)->Equals(*column));

  // bit width 2, then runs of 300 (varint 0xd8 0x04 for 300 << 1) of 0, 1, 2
  const std::string runs("\x02\xd8\x04\x00\xd8\x04\x01\xd8\x04\x02", 10);
  // The runs must be found exactly once, so the single changed byte can only land in the data
  // page.
  const std::size_t at = whole.find(runs);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(whole.find(runs, at + 1), std::string::npos);
  std::string damaged = whole;
  // The last byte is the value of the third run.
  damaged[at + runs.size() - 1] = '\x03';  // the last run takes index 3 of 3 words

  auto batches = read_all([&] { return decode_bytes(buffer(damaged), 8192); });
  ASSERT_FALSE(batches.ok());
  EXPECT_TRUE(batches.error().as<TransporterError::Arrow>()) << batches.error().debug();
  EXPECT_NE(batches.error().message().find("column word"), std::string::npos) << batches.error().message();
}

template <class Builder, class Value>
std::shared_ptr<arrow::Array> decimals(const std::shared_ptr<arrow::DataType>& type, const std::vector<Value>& values) {
  Builder builder(type);
  // Values are appended unchecked, which is how out-of-precision decimals get into the files
  // below.
  for (const auto& value : values) EXPECT_TRUE(builder.Append(value).ok());  // the builder checks no precision
  return builder.Finish().ValueOrDie();
}

// This binds Decimal128Builder for the common case. Decimal256 cases call decimals directly.
std::shared_ptr<arrow::Array> decimal128s(int precision, int scale, const std::vector<arrow::Decimal128>& values) {
  return decimals<arrow::Decimal128Builder>(arrow::decimal128(precision, scale), values);
}

// A file can hold decimals with more digits than their precision: Arrow's
// reader hands them on as they are, and each writer would then write another
// number (a decimal(9, 2) holding 1459617915 as 14596179.15). The read must
// fail naming the column; decimals that fit, and text beside them that is
// not UTF-8, pass.
TEST(ParquetReader, DecimalsPastTheirPrecisionFail) {
  arrow::StringBuilder text;
  // "\xff" is not valid UTF-8. Placed beside the decimals, it shows that a failure comes from the
  // decimal check alone.
  ASSERT_TRUE(text.AppendValues({"ok", "\xff"}).ok());
  auto not_utf8 = text.Finish().ValueOrDie();
  // The struct pairs a two-value decimal array with the two-value text array, so both children
  // have equal length.
  auto record = [&](std::shared_ptr<arrow::Array> amounts) {
    return arrow::StructArray::Make({std::move(amounts), not_utf8}, std::vector<std::string>{"amount", "note"})
        .ValueOrDie();
  };
  // Offsets 0, 1, 2 make two lists of one decimal each.
  auto list_of = [](std::shared_ptr<arrow::Array> values) {
    arrow::Int32Builder offsets;
    EXPECT_TRUE(offsets.AppendValues({0, 1, 2}).ok());
    return arrow::ListArray::FromArrays(*offsets.Finish().ValueOrDie(), *values).ValueOrDie();
  };
  struct Case {
    const char* what;
    std::shared_ptr<arrow::Array> column;
    bool fits;
  };
  // Each failing case holds one value with a digit too many: 10 digits in (9, 2), 6 in (5, 0), 41
  // nines in (40, 0), 4 in (3, 0) in the struct, and −1000's 4 in (3, 1) in the list. 99999 and
  // 999 are the largest that fit.
  const Case cases[] = {
      {"nine digits holding ten", decimal128s(9, 2, {12345, 1459617915}), false},
      {"a negative value one digit past", decimal128s(5, 0, {7, -100000}), false},
      {"the widest values that fit", decimal128s(5, 2, {99999, -99999}), true},
      {"decimal256",
       decimals<arrow::Decimal256Builder>(
           arrow::decimal256(40, 0),
           std::vector<arrow::Decimal256>{arrow::Decimal256(1), *arrow::Decimal256::FromString(std::string(41, '9'))}),
       false},
      {"inside a struct", record(decimal128s(3, 0, {5, 1000})), false},
      {"inside a struct beside text that is not UTF-8", record(decimal128s(3, 0, {5, 999})), true},
      {"inside a list", list_of(decimal128s(3, 1, {10, -1000})), false},
  };
  for (const auto& c : cases) {
    // Every case's top column is named amount, so the error must name it even when the decimal
    // sits inside a struct or a list.
    auto table = arrow::Table::Make(arrow::schema({arrow::field("amount", c.column->type())}), {c.column});
    const std::string bytes = text_of(parquet_bytes(*table));
    auto batches = read_all([&] { return decode_bytes(buffer(bytes), 8192); });
    if (c.fits) {
      ASSERT_TRUE(batches.ok()) << c.what << ": " << batches.error().message();
      EXPECT_TRUE((*batches)[0]->column(0)->Equals(*c.column)) << c.what;
      continue;
    }
    ASSERT_FALSE(batches.ok()) << c.what;
    EXPECT_TRUE(batches.error().as<TransporterError::Arrow>()) << batches.error().debug();
    EXPECT_NE(batches.error().message().find("column amount: "), std::string::npos) << batches.error().message();
    EXPECT_NE(batches.error().message().find("does not fit in precision"), std::string::npos)
        << batches.error().message();
  }
}

// From memory, from a file, which is read a piece of a column chunk at a
// time, and from a file by row groups.
TEST(ParquetReader, RandomDamageEndsInAnErrorOrTheData) {
  const std::string whole = text_of(parquet_bytes(*sample_table()));
  TempDir dir;
  // A fixed seed gives the same damage on every run, so any failure can be repeated.
  std::mt19937 random(12345);
  enum class From { Memory, File, RowGroups };
  for (const From from : {From::Memory, From::File, From::RowGroups}) {
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
      std::string damaged = whole;
      // Each round replaces 1 to 8 bytes at random positions with random values.
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int k = 0; k < flips; ++k) damaged[random() % damaged.size()] = static_cast<char>(random());
      // A Result needs a value to start with, and the switch replaces it.
      Result<Batches> batches = Batches{};
      switch (from) {
        case From::Memory: batches = read_all([&] { return decode_bytes(buffer(damaged), 512); }); break;
        case From::File:
          // The same path is rewritten each round, so the file always holds this round's bytes.
          batches = read_all([&] { return decode_file(dir.write("damaged.parquet", damaged), 512); });
          break;
        case From::RowGroups: batches = read_pieces(dir.write("damaged.parquet", damaged), 512); break;
      }
      // Damage may leave the data still decodable, so success is allowed. A failure, though, must
      // be a Parquet or Arrow error rather than a crash or some other kind.
      if (!batches.ok()) {
        ++failures;
        const auto& error = batches.error();
        EXPECT_TRUE(error.as<TransporterError::Parquet>() || error.as<TransporterError::Arrow>()) << error.debug();
      }
    }
    // Across 300 rounds each source must fail at least once, so the damage does reach what is
    // decoded.
    EXPECT_GT(failures, 0) << static_cast<int>(from);
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::parquet
