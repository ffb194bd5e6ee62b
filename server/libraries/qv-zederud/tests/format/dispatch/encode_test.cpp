// The format writers: exact text of CSV and NDJSON values, every format read
// back value by value by independent readers (format/fixtures/writer_check.py:
// pyarrow, Python's csv and json, fastavro), and the failures.
#include "ruzezivadev2/format/dispatch/encode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/writer.h>
#include <arrow/json/from_string.h>

#include "compression_support.h"
#include "ruzezivadev2/format/text_target.h"

namespace qv_zederud::ruzezivadev2::format::dispatch {
namespace {

using compression_support::read_file;
using compression_support::TempDir;
using Batch = std::shared_ptr<arrow::RecordBatch>;
using Batches = std::vector<Batch>;

// Builds an Arrow array of `type` from JSON text. On a parse failure it records a non-fatal test
// failure with the type and Arrow's status, then returns nullptr, so callers that use the array
// must check it first. TextForms does this with ASSERT_TRUE(column).
std::shared_ptr<arrow::Array> json_array(const std::shared_ptr<arrow::DataType>& type, std::string_view json) {
  auto made = arrow::json::ArrayFromJSONString(type, json);
  EXPECT_TRUE(made.ok()) << type->ToString() << ": " << made.status().ToString();
  return made.ok() ? *made : nullptr;
}

// Wraps one array as a single-column batch whose row count is the array's length. The default name
// "v" is the key every NDJSON expectation below uses, for example {"v":0}.
Batch one_column(const std::shared_ptr<arrow::Array>& column, const std::string& name = "v") {
  return arrow::RecordBatch::Make(arrow::schema({arrow::field(name, column->type())}), column->length(), {column});
}

// Batches in order, with an error in place of the batch at `fail_at`.
class Listed final : public BatchIterator {
 public:
  // `fail_at` counts calls that would hand out a batch. With fail_at = 2, the first two calls
  // return batches 0 and 1 and every later call returns the error.
  explicit Listed(Batches batches, std::optional<std::size_t> fail_at = std::nullopt)
      : batches_(std::move(batches)), fail_at_(fail_at) {}
  // Hands out the listed batches in order and returns an empty pointer once they run out. When
  // `fail_at` matches the position, it returns the error and does not advance, so each further
  // call fails the same way.
  Result<Batch> next() override {
    // Counts every call, including errors and the end-of-list answer. ReadOnlyTarget uses this to
    // prove the stream was never read.
    ++calls;
    if (fail_at_ && next_ == *fail_at_) return other_error("the source broke");
    return next_ < batches_.size() ? batches_[next_++] : Batch{};
  }
  int calls = 0;

 private:
  Batches batches_;
  std::optional<std::size_t> fail_at_;
  std::size_t next_ = 0;
};

// Encodes in-memory batches and returns the bytes as text, or "" after a recorded failure, so an
// equality check against the expected text also fails. The schema comes from the first batch, so
// `batches` must not be empty. Header and delimiter are passed as the options the encoder takes.
std::string text_of(Format format, const Batches& batches, bool has_header = false, char delimiter = ',') {
  auto bytes = encode_batches(format, batches.front()->schema(), batches, {{has_header, delimiter}});
  EXPECT_TRUE(bytes.ok()) << bytes.error().message();
  return bytes.ok() ? (*bytes)->ToString() : "";
}

// The project's Python, which has pyarrow.
std::string python() {
  // Walks from the working directory up through its parents, looking for a .venv interpreter. The
  // explicit root check ends the loop, because at the root the parent path equals the path itself.
  for (auto dir = std::filesystem::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / ".venv/bin/python")) return (dir / ".venv/bin/python").string();
    if (dir == dir.parent_path()) break;
  }
  // Empty when no interpreter was found; reads_back turns this into a failure rather than skipping
  // the check.
  return "";
}

// Writes the expected batches as an Arrow IPC file for the checker to compare against. An ASSERT
// here only returns from this helper, so the calling test goes on after a failed write.
void write_ipc(const std::shared_ptr<arrow::Schema>& schema, const Batches& batches, const std::string& path) {
  auto file = arrow::io::FileOutputStream::Open(path).ValueOrDie();
  auto writer = arrow::ipc::MakeFileWriter(file, schema).ValueOrDie();
  for (const auto& batch : batches) ASSERT_TRUE(writer->WriteRecordBatch(*batch).ok());
  ASSERT_TRUE(writer->Close().ok());
}

// Reads `got` back with the checker and compares it with `want`; the
// checker's findings on failure.
::testing::AssertionResult reads_back(Format format, const std::shared_ptr<arrow::Schema>& schema, const Batches& want,
                                      const std::string& got, const TempDir& dir, bool has_header = true,
                                      char delimiter = ',', const std::string& more_options = "") {
  // The expected rows go to want.arrow in the same temporary folder as the output under test.
  const std::string want_path = dir.file("want.arrow");
  write_ipc(schema, want, want_path);
  const std::string py = python();
  if (py.empty()) return ::testing::AssertionFailure() << "no .venv/bin/python above the test folder";
  // The checker script path is relative, so it resolves against the working directory of the test
  // run. Paths are wrapped in single quotes for the shell. `more_options` passes extra checks such
  // as --row-groups. 2>&1 sends the checker's complaints into `output`.
  std::string command = py + " format/fixtures/writer_check.py " + std::string(file_extension(format)) + " '" +
                        want_path + "' '" + got + "' --delimiter '" + std::string(1, delimiter) + "'" +
                        (has_header ? "" : " --no-header") + " " + more_options + " 2>&1";
  // Reads the checker's whole output through the pipe. A non-zero exit status from pclose means
  // the read-back differed, and the output becomes the failure message.
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  if (::pclose(pipe) != 0) return ::testing::AssertionFailure() << output;
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Text forms, exactly: CSV without header and NDJSON of a one-column batch.
// A null of one column is "" in CSV: an empty line would be no record.

struct TextCase {
  // Case name shown by gtest through PrintTo and used as the parameter name.
  const char* label;
  std::shared_ptr<arrow::DataType> type;
  const char* values;  // JSON, as Arrow reads it into an array
  // Exact CSV text without a header, one line per value.
  const char* csv;
  // Exact NDJSON text. A null value leaves the key out, giving {}.
  const char* ndjson;
};

// Prints only the label, so gtest does not dump the shared_ptr and strings of a failing case.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class TextForms : public testing::TestWithParam<TextCase> {};

// Each case is one column encoded twice from the same batch, once as CSV and once as NDJSON, and
// compared byte for byte.
TEST_P(TextForms, CsvAndNdjson) {
  const auto& c = GetParam();
  // The values are parsed by Arrow's JSON reader, so the Double case can spell NaN and Inf
  // directly.
  auto column = json_array(c.type, c.values);
  ASSERT_TRUE(column);
  const Batches batches{one_column(column)};
  EXPECT_EQ(text_of(Format::Csv, batches), c.csv);
  EXPECT_EQ(text_of(Format::Ndjson, batches), c.ndjson);
}

// A struct shared by the Struct case: a null `a` and a null `b` must give an empty object, not
// keys with null.
const auto kNested = arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8())});

// Parameter names come from the labels, so each case reports as
// Values/TextForms.CsvAndNdjson/<label>. The expected texts show the rules in one place: integers
// are exact to the 64-bit ends; doubles keep a ".0" (100 gives 100.0) and use exponents such as
// 1e-04; dates run below year 1, so -719529 days gives -0001-12-31; and binary becomes base64.
INSTANTIATE_TEST_SUITE_P(
    Values, TextForms,
    testing::Values(
        TextCase{"Int64", arrow::int64(), "[-9223372036854775808, null, 0]", "-9223372036854775808\n\"\"\n0\n",
                 "{\"v\":-9223372036854775808}\n{}\n{\"v\":0}\n"},
        TextCase{"UInt64", arrow::uint64(), "[18446744073709551615]", "18446744073709551615\n",
                 "{\"v\":18446744073709551615}\n"},
        TextCase{"Bool", arrow::boolean(), "[true, false, null]", "true\nfalse\n\"\"\n",
                 "{\"v\":true}\n{\"v\":false}\n{}\n"},
        // Shortest text that reads back the same value, still a floating-point number.
        TextCase{"Double", arrow::float64(), "[0.1, -0.0, 1e300, 100, 5e-324, 123456789012345680, 0.0001]",
                 "0.1\n-0.0\n1e+300\n100.0\n5e-324\n123456789012345680.0\n1e-04\n",
                 "{\"v\":0.1}\n{\"v\":-0.0}\n{\"v\":1e+300}\n{\"v\":100.0}\n{\"v\":5e-324}\n"
                 "{\"v\":123456789012345680.0}\n{\"v\":1e-04}\n"},
        // JSON has no NaN or infinities: null there, the words in CSV.
        TextCase{"DoubleSpecial", arrow::float64(), "[NaN, Inf, -Inf]", "NaN\nInfinity\n-Infinity\n",
                 "{\"v\":null}\n{\"v\":null}\n{\"v\":null}\n"},
        TextCase{"FloatSpecial", arrow::float32(), "[NaN, -Inf]", "NaN\n-Infinity\n", "{\"v\":null}\n{\"v\":null}\n"},
        TextCase{"HalfFloatSpecial", arrow::float16(), "[Inf]", "Infinity\n", "{\"v\":null}\n"},
        TextCase{
            "NestedSpecialFloats",
            arrow::struct_({arrow::field("x", arrow::float64()), arrow::field("l", arrow::list(arrow::float32()))}),
            R"([{"x": NaN, "l": [1.5, Inf, -Inf]}])", "\"{\"\"x\"\":null,\"\"l\"\":[1.5,null,null]}\"\n",
            "{\"v\":{\"x\":null,\"l\":[1.5,null,null]}}\n"},
        TextCase{"Float", arrow::float32(), "[0.1, 16777216, 3.4028235e38]", "0.1\n16777216.0\n3.4028235e+38\n",
                 "{\"v\":0.1}\n{\"v\":16777216.0}\n{\"v\":3.4028235e+38}\n"},
        TextCase{"HalfFloat", arrow::float16(), "[1.5, 65504]", "1.5\n65504.0\n", "{\"v\":1.5}\n{\"v\":65504.0}\n"},
        TextCase{"DecimalKeepsScale", arrow::decimal128(7, 2), "[\"1.50\", \"-0.05\", \"0.00\", \"-12345.67\"]",
                 "1.50\n-0.05\n0.00\n-12345.67\n", "{\"v\":1.50}\n{\"v\":-0.05}\n{\"v\":0.00}\n{\"v\":-12345.67}\n"},
        TextCase{"Decimal38", arrow::decimal128(38, 0), "[\"-99999999999999999999999999999999999999\"]",
                 "-99999999999999999999999999999999999999\n", "{\"v\":-99999999999999999999999999999999999999}\n"},
        TextCase{"Decimal256", arrow::decimal256(60, 30),
                 "[\"-123456789012345678901234567890.000000000000000000000000000001\"]",
                 "-123456789012345678901234567890.000000000000000000000000000001\n",
                 "{\"v\":-123456789012345678901234567890.000000000000000000000000000001}\n"},
        TextCase{"Decimal32", arrow::decimal32(5, 1), "[\"-12.5\"]", "-12.5\n", "{\"v\":-12.5}\n"},
        TextCase{"Decimal64", arrow::decimal64(18, 18), "[\"0.000000000000000001\"]", "0.000000000000000001\n",
                 "{\"v\":0.000000000000000001}\n"},
        TextCase{"Date32", arrow::date32(), "[0, -719162, 2932896, -719528, -719529]",
                 "1970-01-01\n0001-01-01\n9999-12-31\n0000-01-01\n-0001-12-31\n",
                 "{\"v\":\"1970-01-01\"}\n{\"v\":\"0001-01-01\"}\n{\"v\":\"9999-12-31\"}\n{\"v\":\"0000-01-01\"}\n"
                 "{\"v\":\"-0001-12-31\"}\n"},
        TextCase{"Date64", arrow::date64(), "[-86400000, 1704067200000]", "1969-12-31\n2024-01-01\n",
                 "{\"v\":\"1969-12-31\"}\n{\"v\":\"2024-01-01\"}\n"},
        TextCase{"TimeSeconds", arrow::time32(arrow::TimeUnit::SECOND), "[0, 86399]", "00:00:00\n23:59:59\n",
                 "{\"v\":\"00:00:00\"}\n{\"v\":\"23:59:59\"}\n"},
        TextCase{"TimeMillis", arrow::time32(arrow::TimeUnit::MILLI), "[45296789]", "12:34:56.789\n",
                 "{\"v\":\"12:34:56.789\"}\n"},
        TextCase{"TimeMicros", arrow::time64(arrow::TimeUnit::MICRO), "[1]", "00:00:00.000001\n",
                 "{\"v\":\"00:00:00.000001\"}\n"},
        TextCase{"TimeNanos", arrow::time64(arrow::TimeUnit::NANO), "[45296123456789]", "12:34:56.123456789\n",
                 "{\"v\":\"12:34:56.123456789\"}\n"},
        TextCase{"TimestampWithoutZone", arrow::timestamp(arrow::TimeUnit::SECOND), "[0, -1]",
                 "1970-01-01T00:00:00\n1969-12-31T23:59:59\n",
                 "{\"v\":\"1970-01-01T00:00:00\"}\n{\"v\":\"1969-12-31T23:59:59\"}\n"},
        // The text of a day is kept from row to row: a day again after another.
        TextCase{"TimestampsOnOneDayAndBack", arrow::timestamp(arrow::TimeUnit::SECOND), "[86399, 0, 86400, 1, -1]",
                 "1970-01-01T23:59:59\n1970-01-01T00:00:00\n1970-01-02T00:00:00\n1970-01-01T00:00:01\n"
                 "1969-12-31T23:59:59\n",
                 "{\"v\":\"1970-01-01T23:59:59\"}\n{\"v\":\"1970-01-01T00:00:00\"}\n{\"v\":\"1970-01-02T00:00:00\"}\n"
                 "{\"v\":\"1970-01-01T00:00:01\"}\n{\"v\":\"1969-12-31T23:59:59\"}\n"},
        TextCase{"TimestampNanosWithoutZone", arrow::timestamp(arrow::TimeUnit::NANO), "[-1]",
                 "1969-12-31T23:59:59.999999999\n", "{\"v\":\"1969-12-31T23:59:59.999999999\"}\n"},
        TextCase{"TimestampUtc", arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), "[-1, 1704164645123]",
                 "1969-12-31T23:59:59.999+00:00\n2024-01-02T03:04:05.123+00:00\n",
                 "{\"v\":\"1969-12-31T23:59:59.999+00:00\"}\n{\"v\":\"2024-01-02T03:04:05.123+00:00\"}\n"},
        // Instants are UTC whatever the zone: the text is the UTC clock.
        TextCase{"TimestampNamedZone", arrow::timestamp(arrow::TimeUnit::MICRO, "Europe/Paris"), "[0]",
                 "1970-01-01T00:00:00.000000+00:00\n", "{\"v\":\"1970-01-01T00:00:00.000000+00:00\"}\n"},
        TextCase{"TimestampOffset", arrow::timestamp(arrow::TimeUnit::SECOND, "-03:00"), "[86400]",
                 "1970-01-02T00:00:00+00:00\n", "{\"v\":\"1970-01-02T00:00:00+00:00\"}\n"},
        TextCase{"Duration", arrow::duration(arrow::TimeUnit::MILLI), "[1500, -1]", "1500\n-1\n",
                 "{\"v\":1500}\n{\"v\":-1}\n"},
        // CSV quotes only what needs it, and an empty text so that it differs
        // from a null.
        TextCase{"TextQuoting", arrow::utf8(),
                 R"(["plain", "", "a,b", "say \"hi\"", "two\nlines", "cr\rhere", "a;b", " lead", null])",
                 "plain\n\"\"\n\"a,b\"\n\"say \"\"hi\"\"\"\n\"two\nlines\"\n\"cr\rhere\"\na;b\n lead\n\"\"\n",
                 "{\"v\":\"plain\"}\n{\"v\":\"\"}\n{\"v\":\"a,b\"}\n{\"v\":\"say \\\"hi\\\"\"}\n"
                 "{\"v\":\"two\\nlines\"}\n"
                 "{\"v\":\"cr\\rhere\"}\n{\"v\":\"a;b\"}\n{\"v\":\" lead\"}\n{}\n"},
        TextCase{"TextEscaping", arrow::utf8(), R"(["\u0001\t\b\f\u001f", "back\\slash /", "é✓𝄞", "\u007f"])",
                 "\x01\t\b\f\x1f\nback\\slash /\né✓𝄞\n\x7f\n",
                 "{\"v\":\"\\u0001\\t\\b\\f\\u001f\"}\n{\"v\":\"back\\\\slash /\"}\n{\"v\":\"é✓𝄞\"}\n"
                 "{\"v\":\"\x7f\"}\n"},
        TextCase{"LargeText", arrow::large_utf8(), R"(["x,y"])", "\"x,y\"\n", "{\"v\":\"x,y\"}\n"},
        TextCase{"TextView", arrow::utf8_view(), R"(["a view longer than twelve bytes", "short"])",
                 "a view longer than twelve bytes\nshort\n",
                 "{\"v\":\"a view longer than twelve bytes\"}\n{\"v\":\"short\"}\n"},
        TextCase{"Binary", arrow::binary(), R"(["", "f", "fo", "foo", "foob"])", "\"\"\nZg==\nZm8=\nZm9v\nZm9vYg==\n",
                 "{\"v\":\"\"}\n{\"v\":\"Zg==\"}\n{\"v\":\"Zm8=\"}\n{\"v\":\"Zm9v\"}\n{\"v\":\"Zm9vYg==\"}\n"},
        TextCase{"FixedSizeBinary", arrow::fixed_size_binary(2), R"(["ab"])", "YWI=\n", "{\"v\":\"YWI=\"}\n"},
        TextCase{"List", arrow::list(arrow::int64()), "[[1, null, 3], [], null]", "\"[1,null,3]\"\n[]\n\"\"\n",
                 "{\"v\":[1,null,3]}\n{\"v\":[]}\n{}\n"},
        TextCase{"FixedSizeList", arrow::fixed_size_list(arrow::int16(), 2), "[[1, 2], null]", "\"[1,2]\"\n\"\"\n",
                 "{\"v\":[1,2]}\n{}\n"},
        // A null field leaves its key out, as at the top level.
        TextCase{"Struct", kNested, R"([{"a": 1, "b": "x\"y"}, {"a": null, "b": null}, null])",
                 "\"{\"\"a\"\":1,\"\"b\"\":\"\"x\\\"\"y\"\"}\"\n{}\n\"\"\n",
                 "{\"v\":{\"a\":1,\"b\":\"x\\\"y\"}}\n{\"v\":{}}\n{}\n"},
        TextCase{"MapWithTextKeys", arrow::map(arrow::utf8(), arrow::int32()), R"([[["k", 1], ["j", null]], []])",
                 "\"{\"\"k\"\":1,\"\"j\"\":null}\"\n{}\n", "{\"v\":{\"k\":1,\"j\":null}}\n{\"v\":{}}\n"},
        TextCase{"MapWithOtherKeys", arrow::map(arrow::int32(), arrow::utf8()), R"([[[1, "one"]]])",
                 "\"[{\"\"key\"\":1,\"\"value\"\":\"\"one\"\"}]\"\n", "{\"v\":[{\"key\":1,\"value\":\"one\"}]}\n"},
        TextCase{"NestedTimestamp",
                 arrow::struct_({arrow::field("t", arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"))}), R"([{"t": 0}])",
                 "\"{\"\"t\"\":\"\"1970-01-01T00:00:00+00:00\"\"}\"\n",
                 "{\"v\":{\"t\":\"1970-01-01T00:00:00+00:00\"}}\n"},
        TextCase{"Union",
                 arrow::dense_union({arrow::field("i", arrow::int32()), arrow::field("s", arrow::utf8())}, {0, 1}),
                 R"([[0, 5], [1, "x,y"], [0, null]])", "5\n\"x,y\"\n\"\"\n", "{\"v\":5}\n{\"v\":\"x,y\"}\n{}\n"},
        TextCase{"NullType", arrow::null(), "[null, null]", "\"\"\n\"\"\n", "{}\n{}\n"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.label); });

// A scale of -2 multiplies the stored unscaled integer by 100: 123 gives 12300, 0 stays 0 and -7
// gives -700. No decimal point is written.
TEST(TextForms, DecimalWithNegativeScale) {
  arrow::Decimal128Builder builder(arrow::decimal128(5, -2));
  ASSERT_TRUE(builder.Append(arrow::Decimal128(123)).ok());
  ASSERT_TRUE(builder.Append(arrow::Decimal128(0)).ok());
  ASSERT_TRUE(builder.Append(arrow::Decimal128(-7)).ok());
  const Batches batches{one_column(builder.Finish().ValueOrDie())};
  // Checked in CSV only.
  EXPECT_EQ(text_of(Format::Csv, batches), "12300\n0\n-700\n");
}

// Indices [1, 0, null] over the values ["a", "b,c"] must write the looked-up values, not the
// indices. Index 1 gives "b,c", which CSV quotes for its comma, and the null index writes as a
// null.
TEST(TextForms, DictionaryValues) {
  auto dict = arrow::json::DictArrayFromJSONString(arrow::dictionary(arrow::int8(), arrow::utf8()), "[1, 0, null]",
                                                   R"(["a", "b,c"])");
  ASSERT_TRUE(dict.ok()) << dict.status().ToString();
  const Batches batches{one_column(*dict)};
  // A null index is a null value: "" in CSV, a left-out key in NDJSON.
  EXPECT_EQ(text_of(Format::Csv, batches), "\"b,c\"\na\n\"\"\n");
  EXPECT_EQ(text_of(Format::Ndjson, batches), "{\"v\":\"b,c\"}\n{\"v\":\"a\"}\n{}\n");
}

// Rows: the header once, from the first batch; keys in schema order; a slice
// of a batch writes only its own rows.
TEST(TextForms, RowsAcrossColumnsAndBatches) {
  // The middle column name holds a quote and a comma, so the header must quote it and double the
  // inner quote. In NDJSON it must be JSON-escaped as a key.
  auto schema = arrow::schema({arrow::field("id", arrow::int32()), arrow::field("we\"ird, name", arrow::utf8()),
                               arrow::field("x", arrow::float64())});
  auto whole = arrow::RecordBatch::Make(
      schema, 4,
      {json_array(arrow::int32(), "[1, 2, 3, 4]"), json_array(arrow::utf8(), R"(["a", null, "c;d", null])"),
       json_array(arrow::float64(), "[0.5, null, null, 2]")});
  // The second slice starts at row 1 of the shared arrays, so the writer must honour the batch's
  // offset. Reading from row 0 would repeat row 1.
  const Batches batches{whole->Slice(0, 1), whole->Slice(1, 3)};
  // Rows 2 and 4 hold nulls in the later columns; in a multi-column row a null is an empty field
  // between delimiters, as in "2,,".
  EXPECT_EQ(text_of(Format::Csv, batches, true), "id,\"we\"\"ird, name\",x\n1,a,0.5\n2,,\n3,c;d,\n4,,2.0\n");
  // With ';' as delimiter, "c;d" now needs quotes while nothing else changes. No header is written
  // because has_header is false.
  EXPECT_EQ(text_of(Format::Csv, batches, false, ';'), "1;a;0.5\n2;;\n3;\"c;d\";\n4;;2.0\n");
  // Null fields are dropped from the NDJSON objects: row 2 has only "id", and row 4 has "id" and
  // "x".
  EXPECT_EQ(text_of(Format::Ndjson, batches),
            "{\"id\":1,\"we\\\"ird, name\":\"a\",\"x\":0.5}\n{\"id\":2}\n{\"id\":3,\"we\\\"ird, name\":\"c;d\"}\n"
            "{\"id\":4,\"x\":2.0}\n");
}

// A delimiter that numbers or times may hold quotes them after all.
TEST(TextForms, DelimiterInsideNumbersAndTimes) {
  // A double, a time and a boolean, each of which can hold a character that might be used as a
  // delimiter.
  auto schema =
      arrow::schema({arrow::field("x", arrow::float64()), arrow::field("t", arrow::time32(arrow::TimeUnit::SECOND)),
                     arrow::field("b", arrow::boolean())});
  auto batch = arrow::RecordBatch::Make(
      schema, 1,
      {json_array(arrow::float64(), "[0.5]"), json_array(arrow::time32(arrow::TimeUnit::SECOND), "[45296]"),
       json_array(arrow::boolean(), "[false]")});
  // '.' appears in 0.5, so only the number is quoted.
  EXPECT_EQ(text_of(Format::Csv, {batch}, false, '.'), "\"0.5\".12:34:56.false\n");
  // ':' appears in the time text 12:34:56, so only the time is quoted.
  EXPECT_EQ(text_of(Format::Csv, {batch}, false, ':'), "0.5:\"12:34:56\":false\n");
  // 'a' appears in "false", so even the boolean is quoted; the decision is made on the text
  // written, whatever the type.
  EXPECT_EQ(text_of(Format::Csv, {batch}, false, 'a'), "0.5a12:34:56a\"false\"\n");
}

// ---------------------------------------------------------------------------
// Every format read back by independent readers.

struct Column {
  // Also the field name in the schema and in the checker's comparison.
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  // Arrow JSON that must parse to exactly kRows values; value_batches checks the length of each
  // column.
  const char* values;  // kRows values
};

// Twelve rows per column: value_batches cuts them into slices of 5, 4 and 3.
constexpr int kRows = 12;

// Columns of every kind of value the readers produce, with their edge values.
std::vector<Column> value_columns() {
  using arrow::TimeUnit;
  // Each column puts its extreme values in the first rows, for example the int64 ends and NaN/Inf
  // for doubles. The remaining rows are ordinary fill, so every slice has both nulls and plain
  // values.
  return {
      {"int8", arrow::int8(), "[-128, 127, null, 0, 1, -1, 2, 3, 4, 5, 6, 7]"},
      {"uint64", arrow::uint64(), "[0, 18446744073709551615, null, 1, 2, 3, 4, 5, 6, 7, 8, 9]"},
      {"int64", arrow::int64(), "[-9223372036854775808, 9223372036854775807, 0, null, 1, 2, 3, 4, 5, 6, 7, 8]"},
      {"double", arrow::float64(),
       "[0.1, -0.0, 1e300, 5e-324, 123456789012345680, 1e16, NaN, Inf, -Inf, null, 2.5, 0.3333333333333333]"},
      {"float", arrow::float32(), "[0.1, 3.4028235e38, 1e-45, null, 16777216, -2.5, 0, 1, 2, 3, 4, 0.7]"},
      {"bool", arrow::boolean(), "[true, false, null, true, false, true, false, true, false, true, false, true]"},
      {"decimal", arrow::decimal128(38, 2),
       R"(["1.50", "-0.05", "999999999999999999999999999999999999.99", "0.00", null, "-1.00", "2.10", "3.00",
           "4.01", "5.99", "6.00", "7.50"])"},
      {"decimal256", arrow::decimal256(50, 10),
       R"(["-1234567890123456789012345678901234567890.0123456789", "0.0000000001", null, "1.0000000000",
           "-2.5000000000", "3.0000000000", "4.0000000000", "5.0000000000", "6.0000000000", "7.0000000000",
           "8.0000000000", "9.0000000000"])"},
      {"date32", arrow::date32(), "[0, -1, 19723, -719162, 2932896, null, 1, 2, 3, 4, 5, 6]"},
      {"date64", arrow::date64(), "[0, -86400000, 1704067200000, null, 86400000, 0, 0, 0, 0, 0, 0, 0]"},
      {"time_s", arrow::time32(TimeUnit::SECOND), "[0, 86399, null, 1, 2, 3, 4, 5, 6, 7, 8, 9]"},
      {"time_ms", arrow::time32(TimeUnit::MILLI), "[45296789, 0, null, 1, 2, 3, 4, 5, 6, 7, 8, 86399999]"},
      {"time_us", arrow::time64(TimeUnit::MICRO), "[1, 86399999999, null, 0, 1, 2, 3, 4, 5, 6, 7, 8]"},
      {"time_ns", arrow::time64(TimeUnit::NANO), "[45296123456789, 1, null, 0, 1, 2, 3, 4, 5, 6, 7, 8]"},
      {"ts_s", arrow::timestamp(TimeUnit::SECOND), "[0, -1, 253402300799, -62135596800, null, 1, 2, 3, 4, 5, 6, 7]"},
      {"ts_ms_utc", arrow::timestamp(TimeUnit::MILLI, "UTC"), "[-1, 1704164645123, null, 0, 1, 2, 3, 4, 5, 6, 7, 8]"},
      {"ts_us_paris", arrow::timestamp(TimeUnit::MICRO, "Europe/Paris"),
       "[1719792000000001, -1, null, 0, 1, 2, 3, 4, 5, 6, 7, 8]"},
      {"ts_ns_offset", arrow::timestamp(TimeUnit::NANO, "+05:30"),
       "[1704164645123456789, -1, null, 0, 1, 2, 3, 4, 5, 6, 7, 8]"},
      {"ts_us_plus0", arrow::timestamp(TimeUnit::MICRO, "+00:00"), "[0, 1, null, 2, 3, 4, 5, 6, 7, 8, 9, 10]"},
      {"ts_ns", arrow::timestamp(TimeUnit::NANO), "[-1, 1, null, 2, 3, 4, 5, 6, 7, 8, 9, 10]"},
      {"duration", arrow::duration(TimeUnit::MILLI), "[1500, -1, null, 0, 1, 2, 3, 4, 5, 6, 7, 8]"},
      {"text", arrow::utf8(),
       R"(["plain", "", "comma, inside", "quote \" inside", "line\nbreak", "cr\rreturn", "tab\tand\u0001control",
           "unicodé ✓ 𝄞", "back\\slash", "semi;colon", "\u007f", null])"},
      {"large_text", arrow::large_utf8(), R"(["a", null, "", "b,c", "d", "e", "f", "g", "h", "i", "j", "k"])"},
      {"binary", arrow::binary(),
       R"(["", "a", "ab", "abc", "\u0000\u00ff", null, "x", "y", "z", "abcd", "ab,\"cd", "\n"])"},
      {"fixed", arrow::fixed_size_binary(3),
       R"(["abc", "\u0000\u0000\u0000", null, "xyz", "abc", "abc", "abc", "abc", "abc", "abc", "abc", "abc"])"},
      {"list", arrow::list(arrow::int64()), "[[1, 2], [], null, [null, 3], [4], [5], [6], [7], [8], [9], [10], [11]]"},
      {"list_text", arrow::list(arrow::utf8()),
       R"([["a\"b", null], ["c,d"], null, [], ["\n"], ["e"], ["f"], ["g"], ["h"], ["i"], ["j"], ["k"]])"},
      {"struct",
       arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8()),
                       arrow::field("c", arrow::list(arrow::float64()))}),
       R"([{"a": 1, "b": "x", "c": [1.5, null]}, {"a": null, "b": "y,\"z\"", "c": null}, null,
           {"a": 3, "b": null, "c": []}, {"a": 4}, {"a": 5}, {"a": 6}, {"a": 7}, {"a": 8}, {"a": 9},
           {"a": 10}, {"a": 11}])"},
      {"map", arrow::map(arrow::utf8(), arrow::int64()),
       R"([[["k1", 1], ["k2", null]], [], null, [["a", 1]], [], [], [], [], [], [], [], [["z", -1]]])"},
      {"map_int", arrow::map(arrow::int32(), arrow::utf8()),
       R"([[[1, "one"], [2, null]], null, [], [], [], [], [], [], [], [], [], [[3, "three"]]])"},
      {"nested_ts", arrow::struct_({arrow::field("t", arrow::timestamp(TimeUnit::MILLI, "UTC"))}),
       R"([{"t": 0}, {"t": -1}, null, {"t": null}, {"t": 1}, {"t": 2}, {"t": 3}, {"t": 4}, {"t": 5}, {"t": 6},
           {"t": 7}, {"t": 8}])"},
      {"fixed_list", arrow::fixed_size_list(arrow::int16(), 2),
       "[[1, 2], null, [3, null], [0, 0], [0, 0], [0, 0], [0, 0], [0, 0], [0, 0], [0, 0], [0, 0], [-1, 1]]"},
      {"nothing", arrow::null(), "[null, null, null, null, null, null, null, null, null, null, null, null]"},
  };
}

// Avro maps have text keys only, its longs end below the largest uint64, and
// its times at microseconds.
bool avro_has(const Column& column) {
  // Returns false for exactly three columns: map_int, uint64 and time_ns. Every other column goes
  // into the Avro batches.
  const std::string_view name = column.name;
  return name != "map_int" && name != "uint64" && name != "time_ns";
}

// The value columns (those `format` can hold) in three batches that start
// inside the arrays.
Batches value_batches(Format format, std::shared_ptr<arrow::Schema>* schema_out = nullptr) {
  // Fields and arrays are built side by side, so the schema and the batch columns stay in the same
  // order.
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (const auto& column : value_columns()) {
    // Avro skips the columns avro_has rejects, so its schema is smaller than the others.
    if (format == Format::Avro && !avro_has(column)) continue;
    fields.push_back(arrow::field(column.name, column.type));
    arrays.push_back(json_array(column.type, column.values));
    EXPECT_EQ(arrays.back()->length(), kRows) << column.name;
  }
  // A dictionary column is added for every format, Avro included. Its values include one with a
  // comma and an empty text.
  fields.push_back(arrow::field("dictionary", arrow::dictionary(arrow::int32(), arrow::utf8())));
  arrays.push_back(*arrow::json::DictArrayFromJSONString(
      fields.back()->type(), "[0, 1, 0, null, 2, 2, 1, 0, 0, 1, 2, 0]", R"(["red", "green, blue", ""])"));
  auto schema = arrow::schema(fields);
  // The caller gets the full schema of the whole batch; ReadBack needs it to encode and to build
  // the checker's expected file.
  if (schema_out) *schema_out = schema;
  auto whole = arrow::RecordBatch::Make(schema, kRows, arrays);
  // Slices (0,5), (5,4) and (9,3) cover all 12 rows. The last two start inside the arrays, so
  // offsets are exercised in every format.
  return {whole->Slice(0, 5), whole->Slice(5, 4), whole->Slice(9, 3)};
}

struct Target {
  // Used as the gtest parameter name through the name lambda below.
  const char* label;
  Format format;
  // Only CSV reads this; the other targets carry true.
  bool has_header;
  // Only CSV reads this; the other targets carry ','.
  char delimiter;
};

// Prints only the label of the target.
void PrintTo(const Target& t, std::ostream* os) { *os << t.label; }

// The value batches of the target's format, written to a file of its extension.
class ReadBack : public testing::TestWithParam<Target> {
 protected:
  // Encodes the batches into the file (the item at `fail_at` an error, when
  // given), counting the rows that pass into `rows`.
  Status encode_counted(std::optional<std::size_t> fail_at = std::nullopt) {
    // count_rows wraps the listed source and adds each passed batch's rows to the shared `rows`
    // counter. The counter therefore shows how many rows reached the writer before any error.
    auto counted = count_rows(std::make_unique<Listed>(batches, fail_at), rows);
    // Encodes the counted stream straight to `path`, with the target's header and delimiter.
    return encode_file(t.format, schema, *counted, path, {{t.has_header, t.delimiter}});
  }

  // Members are initialised in declaration order: `t` must come before everything that reads it.
  const Target& t = GetParam();
  // Must stay declared above `batches`: value_batches writes it through a pointer while `batches`
  // is initialised. A later declaration would reset it afterwards.
  std::shared_ptr<arrow::Schema> schema;
  // Built once per test with the target's format, so Avro gets its reduced columns.
  const Batches batches = value_batches(t.format, &schema);
  // Declared before `path`, whose initialiser names a file inside it.
  TempDir dir;
  // The extension comes from the format; the checker is told the format by the same extension.
  const std::string path = dir.file("out." + std::string(file_extension(t.format)));
  // Shared with the counting wrapper, which may outlive the call; atomic because count_rows
  // updates it.
  std::shared_ptr<std::atomic<std::uint64_t>> rows = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// CSV appears twice to check the header-less, semicolon form. The other formats ignore header and
// delimiter.
INSTANTIATE_TEST_SUITE_P(Formats, ReadBack,
                         testing::Values(Target{"Csv", Format::Csv, true, ','},
                                         Target{"CsvSemicolonWithoutHeader", Format::Csv, false, ';'},
                                         Target{"Ndjson", Format::Ndjson, true, ','},
                                         Target{"Parquet", Format::Parquet, true, ','},
                                         Target{"Avro", Format::Avro, true, ','}),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.label); });

// Writes the file through the streaming path, checks the row count and has the independent reader
// compare every value. It then checks that the in-memory encoder gives the same bytes.
TEST_P(ReadBack, EveryValueFromFileAndMemory) {
  const Status written = encode_counted();
  ASSERT_TRUE(written.ok()) << written.error().message();
  // All 12 rows pass through the counter when nothing fails.
  EXPECT_EQ(rows->load(), static_cast<std::uint64_t>(kRows));
  EXPECT_TRUE(reads_back(t.format, schema, batches, path, dir, t.has_header, t.delimiter));

  // The in-memory encoder given the vector of batches directly, with the same options.
  auto bytes = encode_batches(t.format, schema, batches, {{t.has_header, t.delimiter}});
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // Avro bytes from two encodings differ because of their sync markers. So the memory output
  // replaces the file at `path` and is read back instead of being compared byte for byte.
  if (t.format == Format::Avro) {  // each file has a sync marker of its own
    compression_support::write_file(path, (*bytes)->ToString());
    EXPECT_TRUE(reads_back(t.format, schema, batches, path, dir));
  } else {
    // For the other formats the streaming file and the memory output must be identical.
    EXPECT_EQ((*bytes)->ToString(), read_file(path)) << "memory and file differ";
  }
}

// A stream without batches: a CSV file of the header row alone (empty
// without a header), an empty NDJSON file, a Parquet file with the schema, an
// Avro header without blocks.
TEST_P(ReadBack, EmptyStream) {
  // An empty list: the first next() already returns the empty pointer.
  Listed none({});
  // Encodes the empty stream to the file.
  const Status written = encode_file(t.format, schema, none, path, {{t.has_header, t.delimiter}});
  ASSERT_TRUE(written.ok()) << written.error().message();
  // Encodes the same empty input in memory.
  auto bytes = encode_batches(t.format, schema, Batches{}, {{t.has_header, t.delimiter}});
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // Parquet and Avro files without rows still carry schema and metadata, so the file is read back
  // against an empty list. Only the sizes are compared, which tolerates Avro's sync markers.
  if (t.format == Format::Parquet || t.format == Format::Avro) {
    EXPECT_TRUE(reads_back(t.format, schema, {}, path, dir));
    EXPECT_EQ((*bytes)->size(), static_cast<std::int64_t>(std::filesystem::file_size(path)));
  } else {
    // Stays empty for NDJSON and for header-less CSV, where no row means no bytes at all.
    std::string header;
    if (t.format == Format::Csv && t.has_header) {
      // The header that the rows come with.
      auto full = encode_batches(t.format, schema, batches, {{t.has_header, t.delimiter}});
      ASSERT_TRUE(full.ok()) << full.error().message();
      const std::string text = (*full)->ToString();
      header = text.substr(0, text.find('\n') + 1);
      // Guards against taking an empty or wrong first line; the real header names over thirty
      // columns.
      ASSERT_GT(header.size(), 10u);
    }
    // The file and the memory output must both be exactly the header, or nothing.
    EXPECT_EQ(read_file(path), header);
    EXPECT_EQ((*bytes)->ToString(), header);
  }
}

// The third item is an error: it comes back unchanged, the file holds the
// first two batches whole, and the counter their rows.
TEST_P(ReadBack, ErrorItemEndsTheWriting) {
  // fail_at = 2: batches 0 and 1, of 5 and 4 rows, pass, and the third request returns the error.
  const Status written = encode_counted(2);
  ASSERT_FALSE(written.ok());
  // The source's error kind and message come back unchanged, not wrapped as a writer error.
  ASSERT_NE(written.error().as<TransporterError::Other>(), nullptr) << written.error().debug();
  EXPECT_EQ(written.error().message(), "the source broke");
  // 5 + 4 = 9 rows reach the counter; none come from the failed third item.
  EXPECT_EQ(rows->load(), static_cast<std::uint64_t>(batches[0]->num_rows() + batches[1]->num_rows()));
  // The partly written file must still be complete and readable, holding exactly the first two
  // batches.
  EXPECT_TRUE(reads_back(t.format, schema, {batches[0], batches[1]}, path, dir, t.has_header, t.delimiter));

  // The same failure through the in-memory encoder fed from an iterator rather than a vector.
  Listed again(batches, 2);
  auto bytes = encode_batches(t.format, schema, again, {{t.has_header, t.delimiter}});
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message(), "the source broke");
}

// ---------------------------------------------------------------------------
// Failures.

class ReadOnlyTarget : public testing::TestWithParam<Format> {};

// Text, Excel and Ebcdic are formats that can only be read; parameter names come from
// display_name.
INSTANTIATE_TEST_SUITE_P(Formats, ReadOnlyTarget, testing::Values(Format::Text, Format::Excel, Format::Ebcdic),
                         [](const testing::TestParamInfo<Format>& info) {
                           return std::string(display_name(info.param));
                         });

// For a read-only format the output file is created first and left empty. The error names the
// format, and the source is never pulled from.
TEST_P(ReadOnlyTarget, FailsAfterCreatingTheFileEmpty) {
  const Batches batches{one_column(json_array(arrow::int32(), "[1]"))};
  // The expected message is built from display_name, so it follows that function's wording for
  // each format.
  const std::string message =
      "format " + std::string(display_name(GetParam())) + " is read-only and cannot be a conversion target";
  TempDir dir;
  const std::string path = dir.file("out");
  Listed stream(batches);
  const Status written = encode_file(GetParam(), batches[0]->schema(), stream, path);
  ASSERT_FALSE(written.ok());
  const auto* unsupported = written.error().as<TransporterError::UnsupportedTarget>();
  ASSERT_NE(unsupported, nullptr) << written.error().debug();
  EXPECT_EQ(unsupported->format, GetParam());
  EXPECT_EQ(written.error().message(), message);
  // The file exists and is empty because creating it comes before the target check.
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // calls stays 0: the format is rejected before next() is called.
  EXPECT_EQ(stream.calls, 0) << "the stream was read";

  // The in-memory path fails with the same message.
  auto bytes = encode_batches(GetParam(), batches[0]->schema(), batches);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message(), message);
}

// Creating a file inside folders that do not exist fails as an Io error of kind NotFound.
TEST(WriterFailures, TargetFolderMissing) {
  const Batches batches{one_column(json_array(arrow::int32(), "[1]"))};
  TempDir dir;
  Listed stream(batches);
  // "no/such" is not created inside the temporary folder, so opening the output fails.
  const Status written = encode_file(Format::Csv, batches[0]->schema(), stream, dir.file("no/such/out.csv"));
  ASSERT_FALSE(written.ok());
  const auto* io = written.error().as<TransporterError::Io>();
  ASSERT_NE(io, nullptr) << written.error().debug();
  EXPECT_EQ(io->error.kind, IoKind::NotFound);
}

// The output file is made anew: one at its name is refused and left as it was.
TEST(WriterFailures, ExistingFileIsLeftAsItWas) {
  // Puts 10,000 bytes at the output path before encoding.
  TempDir dir;
  const std::string path = dir.file("out.csv");
  compression_support::write_file(path, std::string(10000, 'x'));
  const Batches batches{one_column(json_array(arrow::int32(), "[1]"))};
  Listed stream(batches);
  const Status written = encode_file(Format::Csv, batches[0]->schema(), stream, path);
  ASSERT_FALSE(written.ok());
  // The message carries the path and the operating system's reason for refusing to create the
  // file.
  EXPECT_EQ(written.error().message(), "io error: could not create '" + path + "': File exists (os error 17)");
  // The earlier contents survive whole: the writer neither truncated nor overwrote them.
  EXPECT_EQ(read_file(path), std::string(10000, 'x'));
}

// JSON text and Avro strings must be UTF-8: bad text fails naming the column
// and the row, counted over every batch (also nested, and in a CSV field that
// holds JSON text); plain CSV fields keep their bytes as they are.
TEST(WriterFailures, TextThatIsNotUtf8) {
  // Row 1 is "fine" and row 2 holds a 0xff byte, which cannot appear in UTF-8. The same two
  // strings feed every case.
  arrow::StringBuilder builder;
  ASSERT_TRUE(builder.Append("fine").ok());
  ASSERT_TRUE(builder.Append(std::string("bad \xff byte")).ok());
  auto strings = builder.Finish().ValueOrDie();
  const Batches flat{one_column(strings, "name")};
  // Plain CSV writes the bad byte unchanged.
  EXPECT_EQ(text_of(Format::Csv, flat), "fine\nbad \xff byte\n");

  auto ids = json_array(arrow::int32(), "[1, 2]");
  // Offsets [0, 2] make one list holding both strings, so the bad text is in row 1.
  auto lists = arrow::ListArray::FromArrays(*json_array(arrow::int32(), "[0, 2]"), *strings).ValueOrDie();
  // Two struct rows, the second with the bad text, giving row 2.
  auto records = arrow::StructArray::Make({ids, strings},
                                          {arrow::field("id", arrow::int32()), arrow::field("text", arrow::utf8())})
                     .ValueOrDie();
  // Indices [0, 0, 1]: only row 3 looks up the bad value, so the error names row 3, not the
  // dictionary's own position.
  auto dictionary = arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int8(), arrow::utf8()),
                                                       json_array(arrow::int8(), "[0, 0, 1]"), strings)
                        .ValueOrDie();
  // Offsets [0, 1, 2] give two map rows with the strings as keys; the second row's key is bad, so
  // row 2.
  auto map = arrow::MapArray::FromArrays(json_array(arrow::int32(), "[0, 1, 2]"), strings, ids).ValueOrDie();
  const auto two_columns = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("id", arrow::int32()), arrow::field("name", arrow::utf8())}), 2, {ids, strings});
  struct Case {
    const char* what;
    Batches batches;
    const char* where;
  };
  // The "after a batch" case sends 1 + 1 rows before the two-row batch, so its bad row is 1 + 1 +
  // 2 = 4: rows are counted across batches from 1.
  const Case cases[] = {
      {"text", flat, "column 'name', row 2"},
      {"in the second column", {two_columns}, "column 'name', row 2"},
      {"after a batch", {flat[0]->Slice(0, 1), flat[0]->Slice(0, 1), flat[0]}, "column 'name', row 4"},
      {"in a list", {one_column(lists, "names")}, "column 'names', row 1"},
      {"in a struct", {one_column(records, "record")}, "column 'record', row 2"},
      {"a dictionary's value", {one_column(dictionary, "kind")}, "column 'kind', row 3"},
      {"a map's key", {one_column(map, "attributes")}, "column 'attributes', row 2"},
  };
  for (const auto& c : cases) {
    // NDJSON and Avro must both reject the same row with the same Arrow-kind error and message.
    for (Format format : {Format::Ndjson, Format::Avro}) {
      auto bytes = encode_batches(format, c.batches[0]->schema(), c.batches);
      ASSERT_FALSE(bytes.ok()) << c.what << " in " << display_name(format);
      ASSERT_NE(bytes.error().as<TransporterError::Arrow>(), nullptr) << bytes.error().debug();
      EXPECT_EQ(bytes.error().message(), "arrow error: " + std::string(c.where) + ": text is not valid UTF-8")
          << c.what << " in " << display_name(format);
    }
  }

  // A list in CSV is written as JSON text, so the UTF-8 check applies there too, unlike the flat
  // string above.
  const Batches nested{one_column(lists, "names")};
  auto csv = encode_batches(Format::Csv, nested[0]->schema(), nested);
  ASSERT_FALSE(csv.ok());
  EXPECT_EQ(csv.error().message(), "arrow error: column 'names', row 1: text is not valid UTF-8");

  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either;
  // as bytes they are written.
  for (const std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    // Each bad sequence in a one-row string column is rejected by NDJSON and Avro.
    arrow::StringBuilder one;
    ASSERT_TRUE(one.Append(bad).ok());
    auto text = one.Finish().ValueOrDie();
    const Batches batch{one_column(text)};
    EXPECT_FALSE(encode_batches(Format::Ndjson, batch[0]->schema(), batch).ok());
    EXPECT_FALSE(encode_batches(Format::Avro, batch[0]->schema(), batch).ok());
    // Viewing the same bytes as binary makes them bytes, which Avro writes without any UTF-8
    // check.
    const Batches binary{one_column(text->View(arrow::binary()).ValueOrDie())};
    EXPECT_TRUE(encode_batches(Format::Avro, binary[0]->schema(), binary).ok());
  }
}

// A column without text form fails as the format's writer failure.
TEST(WriterFailures, TypeWithoutTextForm) {
  // A month-day-nano interval has no CSV or JSON text form in the writers.
  auto intervals = json_array(arrow::month_day_nano_interval(), "[[1, 2, 3]]");
  const Batches batches{one_column(intervals, "span")};
  for (Format format : {Format::Csv, Format::Ndjson}) {
    auto bytes = encode_batches(format, batches[0]->schema(), batches);
    ASSERT_FALSE(bytes.ok());
    EXPECT_NE(bytes.error().as<TransporterError::Arrow>(), nullptr) << bytes.error().debug();
    // The failure names the column, here "span", for both text formats.
    EXPECT_NE(bytes.error().message().find("column 'span'"), std::string::npos) << bytes.error().message();
  }
}

// Row groups have the library's default length whatever the batches: a batch
// that crosses a row-group boundary is split. In memory, where the pages of the
// first row group (8 MB) are kept as they were encoded rather than copied, the
// file is the same.
TEST(ParquetRowGroups, DefaultLengthAcrossBatches) {
  // 11 batches of 100,000 int64 ids, 0 to 1,099,999, so 1,100,000 rows in all.
  constexpr std::int64_t kBatch = 100000, kBatches = 11;
  Batches batches;
  for (std::int64_t b = 0; b < kBatches; ++b) {
    arrow::Int64Builder ids;
    // Ids run on across batches, so a row written twice or out of place shows in the read-back.
    for (std::int64_t i = 0; i < kBatch; ++i) ASSERT_TRUE(ids.Append(b * kBatch + i).ok());
    batches.push_back(one_column(ids.Finish().ValueOrDie(), "id"));
  }
  TempDir dir;
  const std::string path = dir.file("out.parquet");
  Listed stream(batches);
  const Status written = encode_file(Format::Parquet, batches[0]->schema(), stream, path);
  ASSERT_TRUE(written.ok()) << written.error().message();
  // The expected row groups: 1,100,000 rows less a first group of 1,048,576 leaves 51,424. The
  // first group draws rows from eleven batches, and the last batch is split between the two
  // groups.
  EXPECT_TRUE(
      reads_back(Format::Parquet, batches[0]->schema(), batches, path, dir, true, ',', "--row-groups 1048576,51424"));

  auto bytes = encode_batches(Format::Parquet, batches[0]->schema(), batches);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // The whole in-memory file must equal the streamed file, byte for byte.
  EXPECT_TRUE((*bytes)->ToString() == read_file(path)) << "memory and file differ";
}

TEST(WriterFailures, ParquetFailuresAreParquet) {
  // The batch column is int32 while the given schema says utf8, so the Parquet writer refuses it.
  const Batches batches{one_column(json_array(arrow::int32(), "[1]"))};
  // A batch that does not match the stream's schema.
  auto other = arrow::schema({arrow::field("v", arrow::utf8())});
  auto bytes = encode_batches(Format::Parquet, other, batches);
  ASSERT_FALSE(bytes.ok());
  // The error must be the Parquet kind, not a generic one.
  EXPECT_NE(bytes.error().as<TransporterError::Parquet>(), nullptr) << bytes.error().debug();
}

// ---------------------------------------------------------------------------
// Time-zone normalisation.

TEST(UtcOffset, ReplacementTypes) {
  using arrow::TimeUnit;
  // Pairs of input type and expected result. A timestamp with any zone other than "+00:00" becomes
  // "+00:00" with its unit kept. Naive timestamps, other types and structs, even ones holding
  // zoned timestamps, give nullptr.
  const std::pair<std::shared_ptr<arrow::DataType>, std::shared_ptr<arrow::DataType>> cases[] = {
      {arrow::timestamp(TimeUnit::SECOND, "UTC"), arrow::timestamp(TimeUnit::SECOND, "+00:00")},
      {arrow::timestamp(TimeUnit::NANO, "Europe/Paris"), arrow::timestamp(TimeUnit::NANO, "+00:00")},
      {arrow::timestamp(TimeUnit::MILLI, "-03:00"), arrow::timestamp(TimeUnit::MILLI, "+00:00")},
      {arrow::timestamp(TimeUnit::MICRO, "+00:00"), nullptr},
      {arrow::timestamp(TimeUnit::MICRO), nullptr},
      {arrow::int64(), nullptr},
      {arrow::date64(), nullptr},
      {arrow::struct_({arrow::field("t", arrow::timestamp(TimeUnit::SECOND, "UTC"))}), nullptr},
  };
  for (const auto& [type, want] : cases) {
    // nullptr means the type needs no replacement.
    auto got = utc_offset_type(type);
    if (want == nullptr) {
      EXPECT_EQ(got, nullptr) << type->ToString();
    } else {
      ASSERT_NE(got, nullptr) << type->ToString();
      // Checks the unit and the "+00:00" zone together.
      EXPECT_TRUE(got->Equals(*want)) << type->ToString() << " gave " << got->ToString();
    }
  }
}

TEST(UtcOffset, MovesZonesKeepingInstantsAndFields) {
  // A Tokyo-zoned column with a null, next to a naive timestamp column and an int64 column, all of
  // 4 rows.
  auto zoned = json_array(arrow::timestamp(arrow::TimeUnit::MILLI, "Asia/Tokyo"), "[-1, 0, null, 1704164645123]");
  auto naive = json_array(arrow::timestamp(arrow::TimeUnit::MILLI), "[1, 2, 3, 4]");
  auto numbers = json_array(arrow::int64(), "[1, 2, 3, 4]");
  auto metadata = arrow::key_value_metadata({"k"}, {"v"});
  // The zoned field is non-nullable and carries metadata, and the schema has metadata of its own,
  // so the test can check both survive the move.
  auto schema = arrow::schema({arrow::field("zoned", zoned->type(), false, metadata),
                               arrow::field("naive", naive->type()), arrow::field("n", numbers->type())},
                              arrow::key_value_metadata({"table"}, {"t"}));
  auto batch = arrow::RecordBatch::Make(schema, 4, {zoned, naive, numbers});

  // Replaces only the zone of each zoned column; the stored numbers stay as they are.
  auto moved = to_utc_offset(batch);
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  const auto& out = **moved;
  const auto& field = *out.schema()->field(0);
  EXPECT_EQ(field.name(), "zoned");
  // Nullability and field metadata are copied over, not reset.
  EXPECT_FALSE(field.nullable());
  ASSERT_TRUE(field.metadata());
  EXPECT_TRUE(field.metadata()->Equals(*metadata));
  EXPECT_TRUE(field.type()->Equals(*arrow::timestamp(arrow::TimeUnit::MILLI, "+00:00")));
  EXPECT_TRUE(out.schema()->metadata()->Equals(*schema->metadata()));
  // Same instants: the stored values do not change, nulls included.
  EXPECT_TRUE(out.column(0)->View(arrow::int64()).ValueOrDie()->Equals(*zoned->View(arrow::int64()).ValueOrDie()));
  // The untouched columns are the same array objects: EXPECT_EQ on shared_ptr compares pointers.
  EXPECT_EQ(out.column(1), naive);
  EXPECT_EQ(out.column(2), numbers);

  auto plain = arrow::RecordBatch::Make(arrow::schema({arrow::field("naive", naive->type())}), 4, {naive});
  auto same = to_utc_offset(plain);
  ASSERT_TRUE(same.ok());
  // Without zoned columns the very same batch pointer comes back, so nothing is rebuilt.
  EXPECT_EQ(*same, plain) << "a batch without zones is passed on as it is";
}

// Zones in files: CSV and NDJSON text carries "+00:00", Parquet keeps "UTC".
TEST(UtcOffset, OnlyTextTargetsAreNormalised) {
  // A UTC timestamp at 0 seconds.
  auto column = json_array(arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"), "[0]");
  const Batches batches{one_column(column, "t")};
  // CSV writes the instant with "+00:00", not with "UTC".
  EXPECT_EQ(text_of(Format::Csv, batches, true), "t\n1970-01-01T00:00:00+00:00\n");
  EXPECT_EQ(text_of(Format::Ndjson, batches), "{\"t\":\"1970-01-01T00:00:00+00:00\"}\n");
  TempDir dir;
  const std::string path = dir.file("out.parquet");
  Listed stream(batches);
  ASSERT_TRUE(encode_file(Format::Parquet, batches[0]->schema(), stream, path).ok());
  // The Parquet file is compared with the original "UTC" batches, so the zone was kept as "UTC".
  EXPECT_TRUE(reads_back(Format::Parquet, batches[0]->schema(), batches, path, dir));
}

// Text targets turn batches into text several at a time: the output keeps the
// batch order, has one header, and a failure names the row counted over all
// batches, with every batch before the failing one written out.
TEST(WriterText, ManyBatchesInOrderWithRowsCountedAcrossBatches) {
  Batches batches;
  std::string csv = "v\n";
  std::string ndjson;
  // 100 batches of 7 values each: batch b holds b*7 to b*7+6, giving 0 to 699 in order. The
  // expected texts are built alongside.
  for (int b = 0; b < 100; ++b) {
    std::string values = "[";
    for (int i = 0; i < 7; ++i) {
      const int v = b * 7 + i;
      values += (i ? "," : "") + std::to_string(v);
      csv += std::to_string(v) + "\n";
      ndjson += "{\"v\":" + std::to_string(v) + "}\n";
    }
    batches.push_back(one_column(json_array(arrow::int64(), values + "]")));
  }
  // One header "v" at the top, then 700 rows, whatever the batch boundaries.
  EXPECT_EQ(text_of(Format::Csv, batches, true), csv);
  EXPECT_EQ(text_of(Format::Ndjson, batches), ndjson);

  // A two-row batch whose second row, 0xff, is not UTF-8.
  arrow::StringBuilder builder;
  ASSERT_TRUE(builder.Append("a").ok());
  ASSERT_TRUE(builder.Append(std::string("\xff")).ok());
  Batches failing;
  // 40 batches of two good rows each; batch 30 is swapped for the bad one below.
  for (int b = 0; b < 40; ++b) {
    arrow::StringBuilder good;
    ASSERT_TRUE(good.AppendValues({"x", "y"}).ok());
    failing.push_back(one_column(good.Finish().ValueOrDie(), "name"));
  }
  // Batches 0 to 29 give 60 rows, so the bad batch's "a" is row 61 and its 0xff is row 62.
  failing[30] = one_column(builder.Finish().ValueOrDie(), "name");
  TempDir dir;
  const std::string path = dir.file("out.ndjson");
  Listed stream(failing);
  const Status written = encode_file(Format::Ndjson, failing[0]->schema(), stream, path);
  ASSERT_FALSE(written.ok());
  // The row number is counted over all batches, from 1.
  EXPECT_EQ(written.error().message(), "arrow error: column 'name', row 62: text is not valid UTF-8");
  std::string before;
  // Every row of the 30 earlier batches is in the file; the bad batch's good first row and the
  // batches after it are not.
  for (int b = 0; b < 30; ++b) before += "{\"name\":\"x\"}\n{\"name\":\"y\"}\n";
  EXPECT_EQ(read_file(path), before);
}

// Fields are scanned for the bytes that take quotes (CSV) or escapes (JSON)
// several bytes at a time: each such byte at each place of texts of 0 to 24
// bytes, beside bytes that take neither, gives the text byte by byte rules
// give.
TEST(WriterText, EachSpecialByteAtEachPlaceOfAField) {
  // A reference CSV rule applied byte by byte. An empty text is written as "". Any delimiter,
  // quote, CR or LF leads to quoting with inner quotes doubled, and everything else is left as is.
  auto csv_field = [](const std::string& v, char delimiter) {
    if (v.empty()) return std::string("\"\"");
    if (v.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string::npos) return v;
    std::string quoted = "\"";
    for (const char c : v) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  };
  // A reference JSON escaper covering only the bytes that appear in `specials`. UTF-8 letters, the
  // space, '~', ',' and ';' pass through unchanged.
  auto json_string = [](const std::string& v) {
    std::string out = "\"";
    for (const char c : v) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\x01': out += "\\u0001"; break;
        case '\x1f': out += "\\u001f"; break;
        default: out += c;
      }
    }
    return out + "\"";
  };
  // Quote or escape bytes mixed with bytes that take neither, including two- and three-byte UTF-8
  // letters, a space and '~'.
  const std::string specials[] = {",",    ";",    "\"",       "\r",           "\n", "\\", "\t",
                                  "\x01", "\x1f", "\xc3\xa9", "\xe2\x82\xac", " ",  "~"};
  std::vector<std::string> values;
  // For each length 0 to 24 there is the plain text, plus each of the 13 specials inserted at each
  // of the length+1 places, alone and also repeated at the end. That is 1 + 26*(length+1) values
  // per length and 25 + 26*325 = 8,475 values in all.
  for (std::size_t length = 0; length <= 24; ++length) {
    const std::string plain = std::string("abcdefghijklmnopqrstuvwxyz").substr(0, length);
    values.push_back(plain);
    for (const auto& special : specials) {
      for (std::size_t at = 0; at <= length; ++at) {
        // The special at position `at`, with the rest of the plain letters after it.
        values.push_back(plain.substr(0, at) + special + plain.substr(at));
        // The same text with the special also as the last byte, so a special at the very end is
        // covered at every length.
        values.push_back(plain.substr(0, at) + special + plain.substr(at) + special);
      }
    }
  }
  arrow::StringBuilder builder;
  ASSERT_TRUE(builder.AppendValues(values).ok());
  const Batches batches{one_column(builder.Finish().ValueOrDie())};
  // Both delimiters run over the same texts: ',' and ';' each need quotes only when they are the
  // delimiter.
  for (const char delimiter : {',', ';'}) {
    std::string csv;
    for (const auto& v : values) csv += csv_field(v, delimiter) + "\n";
    EXPECT_EQ(text_of(Format::Csv, batches, false, delimiter), csv) << delimiter;
  }
  std::string ndjson;
  for (const auto& v : values) ndjson += "{\"v\":" + json_string(v) + "}\n";
  EXPECT_EQ(text_of(Format::Ndjson, batches), ndjson);

  // A byte that is no UTF-8, wherever it is, fails JSON.
  for (std::size_t length = 0; length <= 17; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      arrow::StringBuilder bad;
      ASSERT_TRUE(bad.Append(std::string(at, 'a') + "\xff" + std::string(length - at, 'b')).ok());
      const Batches batch{one_column(bad.Finish().ValueOrDie())};
      EXPECT_FALSE(encode_batches(Format::Ndjson, batch[0]->schema(), batch).ok()) << length << " " << at;
    }
  }
}

// A text target that gives up (its output past the limit) waits for the
// texts still being made: once the writing has returned, none holds a batch.
TEST(WriterText, NoTextIsMadeAfterTheWritingReturns) {
  arrow::Int64Builder numbers;
  // Multiplying by 7919 makes most numbers nine or ten digits long, so the text of a single
  // 200,000-row batch alone is larger than the 1 MiB limit.
  for (std::int64_t i = 0; i < 200'000; ++i) ASSERT_TRUE(numbers.Append(i * 7919).ok());
  const Batch large = one_column(numbers.Finish().ValueOrDie());
  for (const Format format : {Format::Csv, Format::Ndjson}) {
    Batches batches(16);
    // Slice(0) makes a new batch object per entry, so each entry's use_count counts only its own
    // holders.
    for (auto& batch : batches) batch = large->Slice(0);  // one holder each
    {
      Listed source(batches);
      // 1 << 20 = 1,048,576 bytes is the output limit. An ok result holding false means the
      // encoding stopped past the limit rather than failing.
      auto encoded = encode_pieces_within(format, large->schema(), source, {}, 1 << 20);
      ASSERT_TRUE(encoded.ok()) << encoded.error().message();
      // False because the output went past the limit.
      ASSERT_FALSE(*encoded) << "past the limit";
    }
    // After the source is destroyed at the end of the block, a count of 1 means only this vector
    // holds each batch. No text-making work still keeps a batch once encode_pieces_within has
    // returned.
    for (std::size_t b = 0; b < batches.size(); ++b) EXPECT_EQ(batches[b].use_count(), 1) << "batch " << b;
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::dispatch
