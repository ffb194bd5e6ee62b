// Writing container files: the Avro form of each Arrow type (read back by our
// reader; fastavro reads them in the interop test), names, failures and the
// partial file an error leaves.
#include <gtest/gtest.h>

#include <arrow/json/from_string.h>

#include "format/avro/avro_support.h"
#include "ruzezivadev2/format/avro/reader.h"
#include "ruzezivadev2/format/avro/writer.h"

using namespace avro_support;

namespace {

using arrow::TimeUnit;

// ValueOrDie aborts on a literal that does not fit its type, so every JSON table in these cases
// must parse as the type it is paired with.
std::shared_ptr<arrow::Array> json_array(const std::shared_ptr<arrow::DataType>& type, const std::string& json) {
  return arrow::json::ArrayFromJSONString(type, json).ValueOrDie();
}

// The nullable flag goes to the field, so passing false makes the writer check that the column
// holds no null; the default name "c" is the one the failure messages below quote.
std::shared_ptr<arrow::RecordBatch> one_column(const std::shared_ptr<arrow::Array>& array, bool nullable = true,
                                               const std::string& name = "c") {
  auto schema = arrow::schema({arrow::field(name, array->type(), nullable)});
  return arrow::RecordBatch::Make(schema, array->length(), {array});
}

// What our reader makes of what our writer wrote.
Result<std::shared_ptr<arrow::Table>> round_trip(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  // The first batch's schema stands for the whole file, so the vector must hold at least one
  // batch; QV_TRY returns the first failing step's error as it is.
  QV_TRY(auto bytes, avro::encode_buffer(batches[0]->schema(), batches));
  QV_TRY(auto stream, avro::decode_buffer(buffer(bytes), 1000));
  QV_TRY(auto read, drain(*stream.batches));
  return table_of(stream.schema, read);
}

// One row of the type table: the Arrow type written, its values as JSON, and what the reader is
// expected to give back when Avro has no exact form for that type.
struct TypeCase {
  const char* what;
  std::shared_ptr<arrow::DataType> type;
  std::string values;
  std::shared_ptr<arrow::DataType> read_type;  // null: the same type
  std::string read_values;                     // empty: the same values
};

// Each case writes one column, reads it back and checks both the type and the values against the
// case's read form.
TEST(AvroWrite, EachArrowTypeReadsBackInItsAvroForm) {
  auto map = arrow::map(arrow::utf8(), arrow::int64());
  // Worked cases: uint32 4294967295 does not fit an int32, so it reads back as int64; date64
  // 86400000 ms is one day, so it reads as date32 1; time32 seconds 1 reads as 1000 ms; time64
  // 2000 ns reads as 2 µs; timestamps in any zone or offset read back in UTC; decimal64 reads back
  // as decimal128.
  const TypeCase cases[] = {
      {"bool", arrow::boolean(), "[true, false, null]", nullptr, ""},
      {"int8", arrow::int8(), "[1, -128, null]", arrow::int32(), ""},
      {"uint16", arrow::uint16(), "[65535]", arrow::int32(), ""},
      {"uint32", arrow::uint32(), "[4294967295, 0]", arrow::int64(), ""},
      {"uint64", arrow::uint64(), "[9223372036854775807]", arrow::int64(), ""},
      {"int64", arrow::int64(), "[-9223372036854775808, 9223372036854775807, null]", nullptr, ""},
      {"float", arrow::float32(), "[1.5, -0.0, null]", nullptr, ""},
      {"double", arrow::float64(), "[1e300, -2.5]", nullptr, ""},
      {"large text", arrow::large_utf8(), R"(["a", "", null, "Zürich"])", arrow::utf8(), ""},
      {"large binary", arrow::large_binary(), R"(["YQ==", null])", arrow::binary(), ""},
      {"fixed", arrow::fixed_size_binary(2), R"(["ab", null])", nullptr, ""},
      {"date32", arrow::date32(), "[0, -1, 19000, null]", nullptr, ""},
      {"date64", arrow::date64(), "[86400000, -86400000]", arrow::date32(), "[1, -1]"},
      {"time32 s", arrow::time32(TimeUnit::SECOND), "[1, 86399]", arrow::time32(TimeUnit::MILLI), "[1000, 86399000]"},
      {"time64 ns", arrow::time64(TimeUnit::NANO), "[2000, 86399999999000, null]", arrow::time64(TimeUnit::MICRO),
       "[2, 86399999999, null]"},
      {"timestamp s in a named zone", arrow::timestamp(TimeUnit::SECOND, "Europe/Paris"), "[1, -1, null]",
       arrow::timestamp(TimeUnit::MILLI, "UTC"), "[1000, -1000, null]"},
      {"timestamp us at an offset", arrow::timestamp(TimeUnit::MICRO, "+01:00"), "[5, -5]",
       arrow::timestamp(TimeUnit::MICRO, "UTC"), ""},
      {"timestamp ns without zone", arrow::timestamp(TimeUnit::NANO), "[5, -5, null]", nullptr, ""},
      {"timestamp ms in UTC", arrow::timestamp(TimeUnit::MILLI, "UTC"), "[5]", nullptr, ""},
      {"duration", arrow::duration(TimeUnit::SECOND), "[5, null]", arrow::int64(), ""},
      {"decimal128", arrow::decimal128(5, 2), R"(["1.23", "-0.01", "-999.99", "0.00", null])", nullptr, ""},
      {"decimal64", arrow::decimal64(10, 2), R"(["12345678.90", "-1.00"])", arrow::decimal128(10, 2), ""},
      {"decimal256", arrow::decimal256(50, 3), R"(["12345678901234567890123456789012345678901234.567", "-1.000"])",
       nullptr, ""},
      {"list", arrow::list(arrow::int32()), "[[1, null], [], null, [7]]", nullptr, ""},
      {"large list", arrow::large_list(arrow::utf8()), R"([["a"], []])", arrow::list(arrow::utf8()), ""},
      {"fixed-size list", arrow::fixed_size_list(arrow::int32(), 2), "[[1, 2], [3, null]]", arrow::list(arrow::int32()),
       ""},
      {"map", map, R"([[["a", 1], ["b", null]], [], null])", nullptr, ""},
      {"struct", arrow::struct_({arrow::field("a", arrow::int32(), false), arrow::field("b", arrow::utf8())}),
       R"([{"a": 1, "b": "x"}, {"a": 2, "b": null}, null])", nullptr, ""},
      {"null", arrow::null(), "[null, null]", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto input = json_array(c.type, c.values);
    auto table = round_trip({one_column(input)});
    ASSERT_TRUE(table.ok()) << c.what << ": " << table.error().message();
    // A null read_type keeps the written type, and empty read_values keep the written JSON, so
    // "int8" expects the same numbers as int32.
    auto want_type = c.read_type ? c.read_type : c.type;
    auto want = json_array(want_type, c.read_values.empty() ? c.values : c.read_values);
    const auto& got = *(*table)->column(0);
    EXPECT_TRUE(got.type()->Equals(*want_type)) << c.what << ": " << got.type()->ToString();
    // Wrapping the expected array in a ChunkedArray lets the check hold however many batches the
    // reader split the column into.
    EXPECT_TRUE(got.Equals(arrow::ChunkedArray(want))) << c.what << ": " << got.ToString();
  }
}

// Indices [1, 0, null, 1] into ["low", "high"] must come back as the plain strings "high", "low",
// null, "high", not as a dictionary column.
TEST(AvroWrite, DictionaryColumnsAreWrittenAsTheirValues) {
  auto dictionary = json_array(arrow::utf8(), R"(["low", "high"])");
  auto indices = json_array(arrow::int8(), "[1, 0, null, 1]");
  auto array = arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int8(), arrow::utf8()), indices, dictionary)
                   .ValueOrDie();
  auto table = round_trip({one_column(array)});
  ASSERT_TRUE(table.ok()) << table.error().message();
  EXPECT_TRUE(
      (*table)->column(0)->Equals(arrow::ChunkedArray(json_array(arrow::utf8(), R"(["high", "low", null, "high"])"))));
}

// Worked names: "first name" becomes first_name, so the later "first_name" clashes and takes
// first_name_2; "1st" gets a leading underscore; the empty name becomes "_"; "ok" and "ok_2" stay
// as they are.
TEST(AvroWrite, NamesBecomeValidAndStayUnique) {
  auto values = json_array(arrow::int32(), "[1]");
  auto inner = arrow::StructArray::Make({values}, {arrow::field("x-y", arrow::int32())}).ValueOrDie();
  auto schema = arrow::schema({arrow::field("first name", arrow::int32()), arrow::field("first_name", arrow::int32()),
                               arrow::field("1st", arrow::int32()), arrow::field("", arrow::int32()),
                               arrow::field("ok", inner->type()), arrow::field("ok_2", inner->type())});
  auto batch = arrow::RecordBatch::Make(schema, 1, {values, values, values, values, inner, inner});
  auto table = round_trip({batch});
  ASSERT_TRUE(table.ok()) << table.error().message();
  std::vector<std::string> names;
  for (const auto& field : (*table)->schema()->fields()) names.push_back(field->name());
  EXPECT_EQ(names, (std::vector<std::string>{"first_name", "first_name_2", "_1st", "_", "ok", "ok_2"}));
  // Names inside a struct are made valid too: "x-y" becomes "x_y".
  EXPECT_EQ((*table)->schema()->field(4)->type()->field(0)->name(), "x_y");
}

// Structs become named records; a name taken by a primitive type would make
// the schema invalid, so such a record is renamed while its field keeps the name.
TEST(AvroWrite, StructsNamedLikePrimitiveTypesReadBack) {
  // An outer struct holds a struct field named "string" (itself holding a field "int") and an
  // int32 field named "long", so primitive names show up at every level of nesting.
  auto values = json_array(arrow::int32(), "[1, 2]");
  auto inner = arrow::StructArray::Make({values}, {arrow::field("int", arrow::int32())}).ValueOrDie();
  auto outer = arrow::StructArray::Make({inner, values},
                                        {arrow::field("string", inner->type()), arrow::field("long", arrow::int32())})
                   .ValueOrDie();
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  // Eight top-level columns, each named after an Avro primitive type and each holding the same
  // outer struct.
  for (const char* name : {"null", "boolean", "int", "long", "float", "double", "bytes", "string"}) {
    fields.push_back(arrow::field(name, outer->type()));
    columns.push_back(outer);
  }
  auto batch = arrow::RecordBatch::Make(arrow::schema(fields), 2, columns);
  auto table = round_trip({batch});
  ASSERT_TRUE(table.ok()) << table.error().message();
  // The schemas must be equal, names included, so any renaming of records stays inside the Avro
  // schema and never reaches the Arrow field names.
  EXPECT_TRUE((*table)->schema()->Equals(*batch->schema())) << (*table)->schema()->ToString();
  for (int i = 0; i < batch->num_columns(); ++i) {
    EXPECT_TRUE((*table)->column(i)->Equals(arrow::ChunkedArray(outer))) << fields[static_cast<std::size_t>(i)]->name();
  }
}

TEST(AvroWrite, ValuesWithoutAnAvroFormFail) {
  // A dense union with one int32 child and one value, a type that has no Avro form.
  auto dense = arrow::DenseUnionArray::Make(*json_array(arrow::int8(), "[0]"), *json_array(arrow::int32(), "[0]"),
                                            {json_array(arrow::int32(), "[1]")})
                   .ValueOrDie();
  auto int_keys = json_array(arrow::map(arrow::int32(), arrow::utf8()), R"([[[1, "a"]]])");
  struct Case {
    const char* what;
    std::shared_ptr<arrow::RecordBatch> batch;
    const char* message;
  };
  // Row numbers in the messages count from 1: in [1000, null, 1001], 1001 ns is in row 3 and is
  // 1.001 µs. 9223372036854775808 is one past the largest long. Seconds near the top of int64
  // overflow once multiplied by 1000 to milliseconds.
  const Case cases[] = {
      {"union", one_column(dense), "field 'c' has the type dense_union"},
      {"map with integer keys", one_column(int_keys), "field 'c': map keys must be text"},
      {"null in a field that is not nullable", one_column(json_array(arrow::int32(), "[1, null]"), false),
       "field 'c' is not nullable but holds a null"},
      {"unsigned past a long", one_column(json_array(arrow::uint64(), "[9223372036854775808]")),
       "column 'c', row 1: value 9223372036854775808 does not fit a long"},
      // Avro has no time finer than microseconds.
      {"nanoseconds of a time", one_column(json_array(arrow::time64(TimeUnit::NANO), "[1000, null, 1001]")),
       "column 'c', row 3: time of 1001 ns has a fraction of a microsecond"},
      {"nanoseconds of a nested time",
       one_column(json_array(arrow::list(arrow::time64(TimeUnit::NANO)), "[[1000], [2000, 999]]")),
       "column 'c', row 2: time of 999 ns"},
      {"seconds past millis", one_column(json_array(arrow::timestamp(TimeUnit::SECOND), "[9223372036854775807]")),
       "out of range"},
  };
  for (const auto& c : cases) {
    auto bytes = avro::encode_buffer(c.batch->schema(), {c.batch});
    ASSERT_FALSE(bytes.ok()) << c.what;
    // Every one of these failures has the Other kind.
    ASSERT_NE(bytes.error().as<TransporterError::Other>(), nullptr) << c.what;
    // rfind starting at position 0 only matches at the very start, so this checks that the message
    // begins with "avro: ".
    EXPECT_EQ(bytes.error().message().rfind("avro: ", 0), 0u) << c.what;
    EXPECT_NE(bytes.error().message().find(c.message), std::string::npos) << c.what << ": " << bytes.error().message();
  }

  // The second batch holds a string column under a schema that says int32, so the writer rejects
  // that batch.
  auto ints = one_column(json_array(arrow::int32(), "[1]"));
  auto texts = one_column(json_array(arrow::utf8(), R"(["1"])"));
  auto mixed = avro::encode_buffer(ints->schema(), {ints, texts});
  ASSERT_FALSE(mixed.ok());
  EXPECT_NE(mixed.error().message().find("column 0 of a batch has the type string"), std::string::npos);
}

// Two batches, then an error.
class FailingBatches final : public BatchIterator {
 public:
  // Returns the same batch on the first two calls to next.
  explicit FailingBatches(std::shared_ptr<arrow::RecordBatch> batch) : batch_(std::move(batch)) {}
  Result<std::shared_ptr<arrow::RecordBatch>> next() override {
    // calls_ grows on every call, so the third call and every later one return the error.
    if (++calls_ <= 2) return batch_;
    return TransporterError::Parquet{"third batch"};
  }

 private:
  std::shared_ptr<arrow::RecordBatch> batch_;
  int calls_ = 0;
};

// The error comes on the third pull, and the file must still hold the two batches written before
// it: [1, 2, 3] twice.
TEST(AvroWriteFile, AnErrorOfTheStreamIsReturnedAndTheFileKeepsWhatCameBefore) {
  TempDir dir;
  auto batch = one_column(json_array(arrow::int64(), "[1, 2, 3]"));
  FailingBatches batches(batch);
  auto written = avro::encode_file(batch->schema(), batches, dir.file("out.avro"));
  ASSERT_FALSE(written.ok());
  // The stream's own Parquet error is returned, not an Avro error wrapping it.
  ASSERT_NE(written.error().as<TransporterError::Parquet>(), nullptr);
  EXPECT_EQ(written.error().as<TransporterError::Parquet>()->message, "third batch");

  auto stream = avro::decode_file(dir.file("out.avro"), 100);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  auto read = drain(*stream->batches);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(table_of(stream->schema, *read)
                  ->column(0)
                  ->Equals(arrow::ChunkedArray(json_array(arrow::int64(), "[1, 2, 3, 1, 2, 3]"))));
}

// A nullable field is written as the union ["null","long"] with a null default, a field that is
// not nullable as its bare type, and the record takes the name "Record"; the codec entry is "null"
// even with no blocks.
TEST(AvroWriteFile, WithoutBatchesTheFileIsAHeaderWithoutBlocks) {
  TempDir dir;
  auto schema = arrow::schema({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8(), false)});
  TableBatches none({});
  ASSERT_TRUE(avro::encode_file(schema, none, dir.file("empty.avro")).ok());
  const std::string bytes = read_file(dir.file("empty.avro"));
  auto layout = avro::walk_blocks({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(layout.ok()) << layout.error().message();
  EXPECT_TRUE(layout->blocks.empty());
  EXPECT_EQ(layout->header.metadata.at("avro.codec"), "null");
  EXPECT_EQ(layout->header.metadata.at("avro.schema"),
            R"({"fields":[{"default":null,"name":"a","type":["null","long"]},{"name":"b","type":"string"}],)"
            R"("name":"Record","type":"record"})");

  auto stream = avro::decode_file(dir.file("empty.avro"), 10);
  ASSERT_TRUE(stream.ok());
  // Reading the file back gives the original schema, nullability included, and no batches.
  EXPECT_TRUE(stream->schema->Equals(*schema));
  auto read = drain(*stream->batches);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
}

// Two encodings of the same batch must differ in their sync markers while their sizes match.
TEST(AvroWriteFile, EachFileHasItsOwnSyncMarker) {
  auto batch = one_column(json_array(arrow::int64(), "[1]"));
  auto a = avro::encode_buffer(batch->schema(), {batch});
  auto b = avro::encode_buffer(batch->schema(), {batch});
  ASSERT_TRUE(a.ok() && b.ok());
  auto sync = [](const std::string& file) {
    auto header = avro::read_header({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}).value();
    return std::string(header.sync.begin(), header.sync.end());
  };
  EXPECT_NE(sync(*a), sync(*b));
  EXPECT_EQ(a->size(), b->size());
}

// A target under a folder that does not exist gives the Io kind of error, not Other.
TEST(AvroWriteFile, ATargetThatCannotBeCreatedIsAnIoError) {
  auto batch = one_column(json_array(arrow::int64(), "[1]"));
  TableBatches batches({batch});
  auto written = avro::encode_file(batch->schema(), batches, "/nonexistent/folder/out.avro");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().as<TransporterError::Io>(), nullptr);
}

}  // namespace
