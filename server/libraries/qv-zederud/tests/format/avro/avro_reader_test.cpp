// Reading container files: schema mapping, batching, and every kind of bad input
// ending in a clear error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <random>
#include <thread>

#include <arrow/json/from_string.h>

#include "format/avro/avro_support.h"
#include "ruzezivadev2/format/avro/reader.h"
#include "ruzezivadev2/format/avro/writer.h"

using namespace avro_support;

namespace {

// Wraps comma-separated field JSON in a record named r, the top-level shape most tests here use.
std::string record_schema(const std::string& fields) {
  return R"({"type":"record","name":"r","fields":[)" + fields + "]}";
}

// Decodes a whole in-memory file into one table; on failure it records the error and returns null,
// so callers ASSERT_TRUE on the result.
std::shared_ptr<arrow::Table> read_all(const std::string& file, std::size_t batch_size = 1000) {
  auto stream = avro::decode_buffer(buffer(file), batch_size);
  EXPECT_TRUE(stream.ok()) << stream.error().message();
  if (!stream.ok()) return nullptr;
  auto batches = drain(*stream->batches);
  EXPECT_TRUE(batches.ok()) << batches.error().message();
  if (!batches.ok()) return nullptr;
  return table_of(stream->schema, *batches);
}

// Builds an expected array from JSON text; ValueOrDie aborts on text that does not fit the type.
std::shared_ptr<arrow::Array> json_array(const std::shared_ptr<arrow::DataType>& type, const std::string& json) {
  return arrow::json::ArrayFromJSONString(type, json).ValueOrDie();
}

// A header alone is enough to learn the Arrow schema: each case wraps one Avro type as field a and
// checks the column type and nullability that decode_buffer derives.
TEST(AvroSchemaMapping, TypesAndNullabilityOfColumns) {
  struct Case {
    const char* field_type;  // Avro JSON
    std::shared_ptr<arrow::DataType> type;
    bool nullable;
  };
  // A union with null becomes a nullable column of its other branch, in either order, while a
  // one-branch union is just that branch; map keys are non-null UTF-8; timestamps carry UTC except
  // the local- kinds; precision 40 needs decimal256 and 18 fits decimal128. A fixed of 2 bytes
  // holds at most 32767, short of five digits, so precision 5 is dropped there, as is scale 6
  // above precision 5.
  const Case cases[] = {
      {R"("boolean")", arrow::boolean(), false},
      {R"(["null","int"])", arrow::int32(), true},
      {R"(["long","null"])", arrow::int64(), true},
      {R"(["string"])", arrow::utf8(), false},
      {R"("null")", arrow::null(), true},
      {R"({"type":"enum","name":"e","symbols":["A","B"]})", arrow::utf8(), false},
      {R"({"type":"fixed","name":"f","size":3})", arrow::fixed_size_binary(3), false},
      {R"({"type":"array","items":["null","float"]})", arrow::list(arrow::field("item", arrow::float32(), true)),
       false},
      {R"({"type":"map","values":"double"})",
       std::make_shared<arrow::MapType>(arrow::field("key", arrow::utf8(), false),
                                        arrow::field("value", arrow::float64(), false)),
       false},
      {R"({"type":"record","name":"inner","fields":[{"name":"x","type":"bytes"}]})",
       arrow::struct_({arrow::field("x", arrow::binary(), false)}), false},
      {R"({"type":"int","logicalType":"date"})", arrow::date32(), false},
      {R"({"type":"int","logicalType":"time-millis"})", arrow::time32(arrow::TimeUnit::MILLI), false},
      {R"({"type":"long","logicalType":"time-micros"})", arrow::time64(arrow::TimeUnit::MICRO), false},
      {R"({"type":"long","logicalType":"timestamp-millis"})", arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), false},
      {R"({"type":"long","logicalType":"timestamp-nanos"})", arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), false},
      {R"({"type":"long","logicalType":"local-timestamp-micros"})", arrow::timestamp(arrow::TimeUnit::MICRO), false},
      {R"({"type":"bytes","logicalType":"decimal","precision":40,"scale":3})", arrow::decimal256(40, 3), false},
      {R"({"type":"fixed","name":"d","size":8,"logicalType":"decimal","precision":18})", arrow::decimal128(18, 0),
       false},
      {R"({"type":"string","logicalType":"uuid"})", arrow::utf8(), false},
      {R"({"type":"fixed","name":"u","size":16,"logicalType":"uuid"})", arrow::utf8(), false},
      // Logical types that do not fit their type are ignored.
      {R"({"type":"string","logicalType":"date"})", arrow::utf8(), false},
      {R"({"type":"long","logicalType":"time-millis"})", arrow::int64(), false},
      {R"({"type":"bytes","logicalType":"decimal","precision":5,"scale":6})", arrow::binary(), false},
      {R"({"type":"fixed","name":"small","size":2,"logicalType":"decimal","precision":5})", arrow::fixed_size_binary(2),
       false},
      {R"({"type":"long","logicalType":"something-else"})", arrow::int64(), false},
  };
  for (const auto& c : cases) {
    auto stream = avro::decode_buffer(
        buffer(header(record_schema(std::string(R"({"name":"a","type":)") + c.field_type + "}"))), 10);
    ASSERT_TRUE(stream.ok()) << c.field_type << ": " << stream.error().message();
    const auto& field = *stream->schema->field(0);
    EXPECT_TRUE(field.type()->Equals(*c.type)) << c.field_type << ": " << field.type()->ToString();
    EXPECT_EQ(field.nullable(), c.nullable) << c.field_type;
  }
}

// c.Inner contains a dot, so its namespace is c rather than a.b, and c.Inner2 is defined nowhere;
// stream creation fails naming it.
TEST(AvroSchemaMapping, NamedTypesResolveThroughNamespacesAndTopLevelValuesBecomeOneColumn) {
  const std::string schema = R"({"type":"record","name":"outer","namespace":"a.b","fields":[
      {"name":"p","type":{"type":"fixed","name":"Pair","size":2}},
      {"name":"q","type":"Pair"},
      {"name":"r","type":"a.b.Pair"},
      {"name":"s","type":{"type":"record","name":"c.Inner","fields":[{"name":"t","type":"c.Inner2"}]}}]})";
  auto stream = avro::decode_buffer(buffer(header(schema)), 10);
  EXPECT_FALSE(stream.ok());
  EXPECT_NE(stream.error().message().find("unknown type 'c.Inner2'"), std::string::npos) << stream.error().message();

  const std::string good = R"({"type":"record","name":"outer","namespace":"a.b","fields":[
      {"name":"p","type":{"type":"fixed","name":"Pair","size":2}},
      {"name":"q","type":"Pair"},
      {"name":"r","type":"a.b.Pair"}]})";
  // Each Pair is 2 fixed bytes, so the 6 bytes make one record with p = xy, q = zw and r = uv; q
  // and r resolve Pair by its short and its full name.
  auto table = read_all(header(good) + block(1, "xyzwuv"));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->num_columns(), 3);
  EXPECT_EQ(table->column(2)->GetScalar(0).ValueOrDie()->ToString(), "uv");

  // A top-level union becomes one column named value; longs({1, 42, 0}) encodes branch 1 with 42,
  // then branch 0 for null, giving the two records [42, null].
  auto top = read_all(header(R"(["null","long"])") + block(2, longs({1, 42, 0})));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->schema()->field(0)->name(), "value");
  EXPECT_TRUE(top->column(0)->chunk(0)->Equals(json_array(arrow::int64(), "[42, null]")));
}

// Row 1 takes the filled or second choice of each field and row 2 the empty or null one; both end
// with the float 0.5.
TEST(AvroRead, DecodesValuesOfEveryKind) {
  const std::string schema = record_schema(R"(
      {"name":"e","type":{"type":"enum","name":"E","symbols":["LOW","HIGH"]}},
      {"name":"u","type":{"type":"fixed","name":"U","size":16,"logicalType":"uuid"}},
      {"name":"d","type":{"type":"bytes","logicalType":"decimal","precision":6,"scale":2}},
      {"name":"m","type":{"type":"map","values":"int"}},
      {"name":"l","type":{"type":"array","items":"long"}},
      {"name":"n","type":["null",{"type":"record","name":"N","fields":[{"name":"x","type":"boolean"}]}]},
      {"name":"f","type":"float"})");
  // Enum index 1 picks HIGH, the 16 raw bytes print as a hyphenated UUID, and ff 85 is big-endian
  // two's complement for -123, which scale 2 shows as -1.23. The map's block count -1 is negative,
  // so a byte size follows before its entries; the array arrives in blocks of 2 and 1 before the 0
  // that ends it.
  std::string row1 = varint(1) + "\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef" +
                     avro_string(std::string("\xff\x85", 2)) +                            // -123: -1.23
                     varint(-1) + varint(5) + avro_string("k") + varint(7) + varint(0) +  // a map block with its size
                     varint(2) + longs({10, 20}) + varint(1) + longs({30}) + varint(0) +  // two array blocks
                     varint(1) + "\x01";
  const float half = 0.5f;
  // The float's four bytes are copied from memory, which matches Avro's little-endian encoding on
  // a little-endian host.
  row1 += std::string(reinterpret_cast<const char*>(&half), 4);
  // Enum index 0 is LOW, three zero bytes are the decimal 0.00, the zero counts end the map and
  // the array with no entries, and the union takes branch 0, null.
  std::string row2 = varint(0) + std::string(16, '\0') + avro_string(std::string(3, '\0')) +  // 0 with redundant bytes
                     varint(0) + varint(0) + varint(0);
  row2 += std::string(reinterpret_cast<const char*>(&half), 4);
  auto table = read_all(header(schema) + block(2, row1 + row2));
  ASSERT_TRUE(table);
  auto expect_column = [&](int index, const std::string& json) {
    auto want = json_array(table->schema()->field(index)->type(), json);
    EXPECT_TRUE(table->column(index)->chunk(0)->Equals(want))
        << table->schema()->field(index)->name() << ": " << table->column(index)->ToString();
  };
  expect_column(0, R"(["HIGH", "LOW"])");
  expect_column(1, R"(["12345678-9abc-def0-0123-456789abcdef", "00000000-0000-0000-0000-000000000000"])");
  expect_column(2, R"(["-1.23", "0.00"])");
  expect_column(3, R"([[["k", 7]], []])");
  expect_column(4, R"([[10, 20, 30], []])");
  expect_column(5, R"([{"x": true}, null])");
  expect_column(6, R"([0.5, 0.5])");
}

// The blocks hold 2, 1, 0 and 3 records; batches gather records across block edges and the empty
// block adds none, so size 4 yields 4 then 2. A batch size of 0 gives one-row batches, the same as
// 1.
TEST(AvroRead, BatchesNeverExceedTheBatchSize) {
  const std::string file =
      header(kLongSchema) + block(2, longs({1, 2})) + block(1, longs({3})) + block(0, "") + block(3, longs({4, 5, 6}));
  struct Case {
    std::size_t batch_size;
    std::vector<std::int64_t> rows;
  };
  const Case cases[] = {{0, {1, 1, 1, 1, 1, 1}}, {1, {1, 1, 1, 1, 1, 1}}, {4, {4, 2}}, {6, {6}}, {100, {6}}};
  for (const auto& c : cases) {
    auto stream = avro::decode_buffer(buffer(file), c.batch_size);
    ASSERT_TRUE(stream.ok());
    auto batches = drain(*stream->batches);
    ASSERT_TRUE(batches.ok()) << batches.error().message();
    std::vector<std::int64_t> rows;
    for (const auto& batch : *batches) rows.push_back(batch->num_rows());
    EXPECT_EQ(rows, c.rows) << "batch size " << c.batch_size;
    auto all = table_of(stream->schema, *batches);
    EXPECT_TRUE(all->column(0)->Equals(arrow::ChunkedArray(json_array(arrow::int64(), "[1,2,3,4,5,6]"))));
  }
}

// A large block is decoded a batch at a time: a batch ends once its records
// took 64 MiB of their block, one record at least, whatever the batch size;
// the values are those of the whole block, compressed or not.
TEST(AvroRead, BatchesOfALargeBlockAreBoundedByItsBytes) {
  // Each record is a length varint and size copies of one letter, a for the first record, b for
  // the next, so first letters show the order the records came out in.
  const auto strings = [](std::size_t count, std::size_t size) {
    std::string data;
    for (std::size_t i = 0; i < count; ++i) {
      avro::write_long(static_cast<std::int64_t>(size), data);
      data += std::string(size, static_cast<char>('a' + i));
    }
    return data;
  };
  const std::string schema = record_schema(R"({"name":"s","type":"string"})");
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::int64_t> rows;
  };
  // Three 20 MiB records take about 60 MiB, under 64, and the fourth brings 80, so the batch ends
  // at 4 and the fifth forms its own; a 100 MiB record still fills one batch alone.
  const Case cases[] = {
      {"five records of 20 MiB", header(schema) + block(5, strings(5, std::size_t{20} << 20)), {4, 1}},
      {"one record of 100 MiB", header(schema) + block(1, strings(1, std::size_t{100} << 20)), {1}},
      {"small records", header(schema) + block(3, strings(3, 10)), {3}},
  };
  for (const auto& c : cases) {
    // Batch size 8192 exceeds every record count here, so only the byte bound can end a batch
    // early.
    auto stream = avro::decode_buffer(buffer(c.file), 8192);
    ASSERT_TRUE(stream.ok()) << c.what;
    auto batches = drain(*stream->batches);
    ASSERT_TRUE(batches.ok()) << c.what << ": " << batches.error().message();
    std::vector<std::int64_t> rows;
    std::string firsts;
    for (const auto& batch : *batches) {
      rows.push_back(batch->num_rows());
      const auto& values = static_cast<const arrow::StringArray&>(*batch->column(0));
      for (int64_t i = 0; i < values.length(); ++i) firsts += values.GetView(i).front();
    }
    EXPECT_EQ(rows, c.rows) << c.what;
    // The first letters must run a, b, c in order for as many values as were read.
    EXPECT_EQ(firsts, std::string("abcde").substr(0, firsts.size())) << c.what;
  }
}

// Records of a bounded size (no strings, bytes, arrays or maps) are decoded
// from a deflate block's window as many as surely fit, without a scan: cut by
// the window anywhere, they read as the block held whole does.
TEST(AvroRead, RecordsOfBoundedSizeCutByTheWindowReadAsWhole) {
  // Every field has a bounded size: a long at most 10 bytes, a double 8, the union a branch plus
  // an int, the fixed 3, the enum an index and the boolean 1.
  const std::string schema = record_schema(
      R"({"name":"l","type":"long"},{"name":"d","type":"double"},{"name":"u","type":["null","int"]},)"
      R"({"name":"f","type":{"type":"fixed","name":"F","size":3}},)"
      R"({"name":"e","type":{"type":"enum","name":"E","symbols":["A","B","C"]}},{"name":"b","type":"boolean"})");
  // The fixed seed gives the same data on every run; shifting by a random amount varies the long's
  // varint length, and the doubles are multiples of 1/8, so they are exact.
  std::mt19937_64 rng(7);
  std::string data;
  const std::int64_t count = 5000;
  for (std::int64_t i = 0; i < count; ++i) {
    data += varint(static_cast<std::int64_t>(rng()) >> (rng() % 64));
    const double d = static_cast<double>(rng() % 1000) / 8;
    data.append(reinterpret_cast<const char*>(&d), sizeof d);
    // About one record in three takes the null branch 0; the rest take branch 1 with an int.
    data += rng() % 3 == 0 ? varint(0) : varint(1) + varint(static_cast<std::int32_t>(rng()));
    data += std::string(3, static_cast<char>(rng()));
    data += varint(static_cast<std::int64_t>(rng() % 3)) + std::string(1, static_cast<char>(rng() % 2));
  }
  // The expected table comes from the same records in an uncompressed block.
  auto want = read_all(header(schema) + block(count, data));
  ASSERT_TRUE(want);
  ASSERT_EQ(want->num_rows(), count);
  const std::string deflated = header(schema, "deflate") + block(count, raw_deflate(data));
  // Windows of 1, 7 and 64 bytes cut records at many places; kBlockWindow from the reader is tried
  // as well.
  for (std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{64}, avro::kBlockWindow}) {
    auto stream = avro::decode_buffer(buffer(deflated), 1000, window);
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    auto batches = drain(*stream->batches);
    ASSERT_TRUE(batches.ok()) << "window " << window << ": " << batches.error().message();
    EXPECT_TRUE(table_of(stream->schema, *batches)->Equals(*want)) << "window " << window;
  }
}

TEST(AvroRead, FilesReadLikeBuffersAcrossTheReadBuffer) {
  // Blocks both smaller and larger than the 8 KiB read buffer.
  arrow::StringBuilder builder;
  // String lengths are 7·i², from 0 up to 7·59² = 24367 bytes, written in batches of 7;
  // decode_file with batch size 5 must give back every value in order.
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(builder.Append(std::string(static_cast<std::size_t>(i * i * 7), 'a' + i % 26)).ok());
  auto values = builder.Finish().ValueOrDie();
  auto schema = arrow::schema({arrow::field("s", arrow::utf8(), false)});
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (int at = 0; at < 60; at += 7) {
    auto slice = values->Slice(at, 7);
    batches.push_back(arrow::RecordBatch::Make(schema, slice->length(), {slice}));
  }
  auto bytes = avro::encode_buffer(schema, batches);
  ASSERT_TRUE(bytes.ok());
  TempDir dir;
  write_file(dir.file("f.avro"), *bytes);
  auto stream = avro::decode_file(dir.file("f.avro"), 5);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  auto read = drain(*stream->batches);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(table_of(stream->schema, *read)->column(0)->Equals(arrow::ChunkedArray(values)));
}

TEST(AvroRead, PipesAreBoundedLikeFiles) {
  // A pipe has no size to check lengths against.
  TempDir dir;
  const std::string path = dir.file("pipe");
  // Opening a FIFO blocks until both ends are open, so the writer thread and decode_file meet
  // here.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The header claims one metadata entry whose key length is 1 << 40 = 1099511627776 bytes,
  // followed by only 3 bytes; the reader must refuse it by its limit instead of trying to read
  // that much.
  std::thread writer([&] { write_file(path, "Obj\x01" + varint(1) + varint(std::int64_t{1} << 40) + "abc"); });
  auto stream = avro::decode_file(path, 10);
  writer.join();
  ASSERT_FALSE(stream.ok());
  EXPECT_NE(stream.error().message().find("header metadata length 1099511627776 is larger than the limit"),
            std::string::npos)
      << stream.error().message();
}

TEST(AvroRead, MissingFileIsAnIoError) {
  auto stream = avro::decode_file("/nonexistent/folder/file.avro", 10);
  ASSERT_FALSE(stream.ok());
  // A missing path is an Io error, not the Arrow or Other kind given for bad content.
  EXPECT_NE(stream.error().as<TransporterError::Io>(), nullptr);
}

std::string nested_arrays(int depth) {
  // Wraps long in depth array levels; 100 levels exceed the 64-level limit.
  std::string schema = R"("long")";
  for (int i = 0; i < depth; ++i) schema = R"({"type":"array","items":)" + schema + "}";
  return schema;
}

// Records of ten fields of the record below them, `levels` deep.
std::string exploding_schema(int levels) {
  // Level 0 is a record of one int; each later level defines the previous record inline in f0 and
  // names it in f1 to f9, so the text grows slowly while the expanded type grows about tenfold per
  // level.
  std::string fields;
  std::string schema = R"({"type":"record","name":"R0","fields":[{"name":"x","type":"int"}]})";
  for (int level = 1; level <= levels; ++level) {
    std::string inner = "R" + std::to_string(level - 1);
    std::string list;
    for (int f = 0; f < 10; ++f) {
      list += (f == 0 ? "" : ",") + std::string(R"({"name":"f)") + std::to_string(f) + R"(","type":)" +
              (f == 0 ? schema : "\"" + inner + "\"") + "}";
    }
    schema = R"({"type":"record","name":"R)" + std::to_string(level) + R"(","fields":[)" + list + "]}";
  }
  return schema;
}

// Header and schema problems surface from decode_buffer itself, as Arrow errors, before any batch
// is read.
TEST(AvroRead, BadHeadersAndSchemasFailWhenTheStreamIsCreated) {
  const std::string good = header(kLongSchema);
  struct Case {
    const char* what;
    std::string file;
    const char* message;
  };
  // 200000 brackets test the JSON parser's own depth bound; a union of two non-null types is
  // refused because only null plus one type maps to a column; F defined with two sizes is refused.
  std::vector<Case> cases = {
      {"empty file", "", "file ends inside the header"},
      {"not avro", "PAR1....", "bad magic"},
      {"header cut in the sync marker", good.substr(0, good.size() - 1), "file ends inside the header"},
      {"header cut in the schema", good.substr(0, 30), "runs past the end of the file"},
      {"no schema", "Obj\x01" + varint(1) + avro_string("avro.codec") + avro_string("null") + varint(0) + kSync,
       "no avro.schema"},
      {"schema not JSON", header("{\"type\": rec"), "not valid JSON"},
      {"unknown type", header(record_schema(R"({"name":"a","type":"Nope"})")), "unknown type 'Nope'"},
      {"recursive type", header(R"({"type":"record","name":"Node","fields":[{"name":"next","type":["null","Node"]}]})"),
       "recursive schema: type 'Node' contains itself"},
      {"nested too deep", header(nested_arrays(100)), "nests deeper than 64 levels"},
      {"JSON nested too deep", header(std::string(200000, '[')), "nests deeper than 64 levels"},
      {"named types expanding past the limit", header(exploding_schema(6)), "more than 100000 nodes"},
      {"wide union", header(record_schema(R"({"name":"a","type":["int","string"]})")),
       "union of [int, string] is not supported"},
      {"type defined twice", header(record_schema(R"({"name":"a","type":{"type":"fixed","name":"F","size":1}},
                               {"name":"b","type":{"type":"fixed","name":"F","size":2}})")),
       "defined twice"},
      {"unknown codec", header(kLongSchema, "lz4"), "unsupported codec 'lz4'"},
  };
  for (const auto& c : cases) {
    auto stream = avro::decode_buffer(buffer(c.file), 10);
    ASSERT_FALSE(stream.ok()) << c.what;
    ASSERT_NE(stream.error().as<TransporterError::Arrow>(), nullptr) << c.what << ": " << stream.error().debug();
    EXPECT_NE(stream.error().message().find(c.message), std::string::npos)
        << c.what << ": " << stream.error().message();
  }
  // Four levels of the exploding schema stay within the node limit that six exceed.
  EXPECT_TRUE(avro::decode_buffer(buffer(header(exploding_schema(4))), 10).ok());
}

// The file with the data of each of its blocks deflated; none when its
// container is malformed or its blocks are compressed already.
std::optional<std::string> deflate_blocks(const std::string& file) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  auto layout = avro::walk_blocks(bytes);
  // Only files that walk cleanly and whose header has no avro.codec entry are re-encoded, so cases
  // broken at the block level are skipped.
  if (!layout.ok() || layout->header.metadata.count("avro.codec") != 0) return std::nullopt;
  std::string out = header(layout->header.metadata.at("avro.schema"), "deflate");
  for (const auto& span : layout->blocks) {
    std::size_t pos = span.begin;
    // These two reads skip each block's count and byte size; their values are discarded and only
    // pos moves.
    avro::read_long(bytes, pos);
    avro::read_long(bytes, pos);
    // The data runs from there to the sync marker, the last kSyncSize bytes of the span, and the
    // block keeps its record count.
    out += block(span.count, raw_deflate(file.substr(pos, span.end - avro::kSyncSize - pos)));
  }
  return out;
}

// Each file has a valid header, so decode_buffer succeeds and the fault appears only while the
// batches are drained, as an Other error prefixed "avro: ".
TEST(AvroRead, BadBlocksAndRecordsEndTheStreamWithAnError) {
  const std::string head = header(kLongSchema);
  const std::string first = block(1, longs({5}));
  const std::string nulls_only = header(record_schema(R"({"name":"n","type":"null"})"));
  struct Case {
    const char* what;
    std::string file;
    const char* message;
  };
  // Blocks are numbered from 1 in messages. 1 << 30 records cannot fit in 2 bytes, since each long
  // takes at least one; null records take no bytes, so their count has its own cap of 16777216,
  // which is 2^24; 1 << 31 = 2147483648 is one past the int maximum; 03 e8 is 1000, four digits
  // against precision 2; two longs in a block claiming one record leave 1 byte over.
  const Case cases[] = {
      {"negative count", head + first + varint(-2) + varint(1) + "\x02" + kSync, "block 2 has a negative record count"},
      {"negative size", head + first + varint(1) + varint(-1) + kSync, "negative byte size"},
      {"size past the end", head + first + varint(1) + varint(1 << 20) + "\x02" + kSync, "runs past the end"},
      {"count past the bytes", head + first + block(1000000, longs({1, 2})), "block 2 claims 1000000 records"},
      {"count past the bound", head + block(std::int64_t{1} << 30, longs({1, 2})),
       "block 1 claims 1073741824 records: 1073741824 items cannot fit in the 2 bytes left"},
      {"empty records past the limit", nulls_only + block(std::int64_t{1} << 40, ""),
       "exceed the limit of 16777216 per block"},
      {"sync mismatch", head + first + block(1, longs({6}), "XXXXXXXXXXXXXXXX"), "sync marker mismatch after block 2"},
      {"varint over 10 bytes in a record", head + block(1, std::string(11, '\x81')), "varint longer than 10 bytes"},
      {"varint over 10 bytes in a block header", head + std::string(12, '\x80'), "varint longer than 10 bytes"},
      {"record cut short", head + block(2, longs({1}) + "\x80"), "record data ends early"},
      {"bytes after the last record", head + block(1, longs({1, 2})) + first, "block 1 has 1 bytes after its last"},
      {"file cut inside a block", (head + first + first).substr(0, head.size() + first.size() + 3),
       "runs past the end"},
      {"corrupt deflate", header(kLongSchema, "deflate") + block(1, "\xff\xff\xff"), "deflate block cannot be"},
      {"int out of range", header(record_schema(R"({"name":"i","type":"int"})")) + block(1, varint(1LL << 31)),
       "int value 2147483648 out of range"},
      {"enum index out of range",
       header(record_schema(R"({"name":"e","type":{"type":"enum","name":"E","symbols":["A"]}})")) + block(1, varint(1)),
       "enum index 1 out of range"},
      {"union branch out of range",
       header(record_schema(R"({"name":"u","type":["null","long"]})")) + block(1, varint(2) + varint(1)),
       "union branch 2 out of range"},
      {"string not UTF-8", header(record_schema(R"({"name":"s","type":"string"})")) + block(1, avro_string("\xc3(")),
       "not valid UTF-8"},
      {"string past the block",
       header(record_schema(R"({"name":"s","type":"string"})")) + block(1, varint(100) + "abc"),
       "length 100 runs past the end of the block"},
      {"array count past the block",
       header(record_schema(R"({"name":"l","type":{"type":"array","items":"long"}})")) +
           block(1, varint(1 << 30) + "\x02"),
       "cannot fit"},
      {"decimal wider than its precision",
       header(record_schema(R"({"name":"d","type":{"type":"bytes","logicalType":"decimal","precision":2}})")) +
           block(1, avro_string("\x03\xe8")),
       "more than 2 digits"},
  };
  for (const auto& c : cases) {
    auto stream = avro::decode_buffer(buffer(c.file), 10);
    ASSERT_TRUE(stream.ok()) << c.what << ": " << stream.error().message();
    auto batches = drain(*stream->batches);
    ASSERT_FALSE(batches.ok()) << c.what;
    ASSERT_NE(batches.error().as<TransporterError::Other>(), nullptr) << c.what;
    EXPECT_EQ(batches.error().message().rfind("avro: ", 0), 0u) << c.what;
    EXPECT_NE(batches.error().message().find(c.message), std::string::npos)
        << c.what << ": " << batches.error().message();
    // The stream ends after its error.
    auto after = stream->batches->next();
    // Ended means ok with no batch, not a repeat of the error.
    EXPECT_TRUE(after.ok() && !*after) << c.what;

    // Its blocks deflated and expanded a byte at a time, the file fails alike.
    const auto deflated = deflate_blocks(c.file);
    if (!deflated) continue;
    // A window of 1 expands the deflated data a byte at a time, and the error message must match
    // the uncompressed run word for word, block numbers and byte counts included.
    auto streamed = avro::decode_buffer(buffer(*deflated), 10, 1);
    ASSERT_TRUE(streamed.ok()) << c.what << ": " << streamed.error().message();
    auto streamed_batches = drain(*streamed->batches);
    ASSERT_FALSE(streamed_batches.ok()) << c.what << ", deflated";
    EXPECT_EQ(streamed_batches.error().message(), batches.error().message()) << c.what << ", deflated";
  }
}

}  // namespace
