// Our NDJSON parser against Arrow's JSON reader (the reader behind
// pyarrow.json, from the same library) over the same bytes and schema:
// values, and the failure messages without their positions.
#include <gtest/gtest.h>

#include <regex>

#include <arrow/record_batch.h>
#include <arrow/table.h>

#include "format/format_support.h"
#include "format/ndjson/arrow_json_support.h"
#include "ruzezivadev2/format/ndjson/reader.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {
namespace {

using namespace format_support;

// A batch of all the rows, or the failure's message without where it was:
// Arrow's " in row N", ours " on line N (byte M)".
struct Outcome {
  // Null when the read failed; `failure` then holds the message.
  std::shared_ptr<arrow::RecordBatch> rows;
  // Empty whenever `rows` is set.
  std::string failure;
};

std::string unplaced(const std::string& message) {
  // Static, so the pattern is compiled once across all cases; the `$` anchor leaves any earlier
  // "in row" text in the message alone.
  static const std::regex place(" (in row \\d+|on line \\d+ \\(byte \\d+\\))$");
  return std::regex_replace(message, place, "");
}

// Arrow's reader may return a chunked table. Combining its chunks into one batch makes the
// comparison independent of how either side split the rows.
Outcome arrow_read(const std::string& text, const std::shared_ptr<arrow::Schema>& schema) {
  auto table = arrow_json_read(text, schema);
  if (!table.ok()) return {nullptr, unplaced(table.status().message())};
  return {(*table)->CombineChunksToBatch().ValueOrDie(), ""};
}

// Reads with decode_bytes, empty options and the given schema, and drains every batch. A failure,
// whether it happens while making the stream or while draining it, must be of the Arrow kind.
Outcome our_read(const std::string& text, const std::shared_ptr<arrow::Schema>& schema) {
  auto batches = read_all([&] { return decode_bytes(buffer(text), {}, schema); });
  if (!batches.ok()) {
    EXPECT_TRUE(batches.error().as<TransporterError::Arrow>()) << text;
    std::string message = batches.error().message();
    const std::string_view prefix = "arrow error: ";
    // Our Arrow-kind errors carry this prefix in their message. Arrow's own messages do not, so it
    // is removed before comparing.
    if (message.starts_with(prefix)) message.erase(0, prefix.size());
    return {nullptr, unplaced(message)};
  }
  // As on Arrow's side, the batches are joined into one, so our batch sizes do not affect
  // equality.
  return {table_of(schema, *batches)->CombineChunksToBatch().ValueOrDie(), ""};
}

// The readable form used in failure output and in the expected strings of the test below.
// ValidateFull catches rows that are structurally broken but still built, which then show as
// "invalid: " and the reason instead of their values.
std::string shown(const Outcome& outcome) {
  if (!outcome.rows) return "failure: " + outcome.failure;
  const auto valid = outcome.rows->ValidateFull();
  return valid.ok() ? outcome.rows->ToString() : "invalid: " + valid.message();
}

// Two failures match only by their placeless message, and a failure never matches rows.
bool same(const Outcome& a, const Outcome& b) {
  if (!a.rows || !b.rows) return !a.rows && !b.rows && a.failure == b.failure;
  // NaN equals NaN; 0.0 differs from -0.0.
  const auto options = arrow::EqualOptions::Defaults().nans_equal(true).signed_zeros_equal(false);
  // Metadata is ignored; only the values and types must agree.
  return a.rows->Equals(*b.rows, /*check_metadata=*/false, options);
}

// The single-column schema {a: type} that every per-value case uses.
std::shared_ptr<arrow::Schema> column_a(std::shared_ptr<arrow::DataType> type) {
  return arrow::schema({arrow::field("a", std::move(type))});
}

// One input: NDJSON text and the schema both readers read it under.
struct Case {
  std::shared_ptr<arrow::Schema> schema;
  std::string text;
};

// Each text as one line {"a":VALUE} under a schema of a column "a".
std::vector<Case> values_of(const std::shared_ptr<arrow::DataType>& type, std::initializer_list<std::string> values) {
  std::vector<Case> cases;
  // For example, type int64 and value "1.5" give the text {"a":1.5} followed by a newline, under
  // {a: int64}.
  for (const auto& value : values) cases.push_back({column_a(type), "{\"a\":" + value + "}\n"});
  return cases;
}

// Each case must give the same outcome from both readers: equal rows, or failures with the same
// message. The groups cover numbers at and past the int64 bounds, float forms and out-of-range
// exponents, string escapes and surrogates, raw control and multibyte bytes, booleans, nulls,
// lists, structs with duplicate or unknown keys, deep nesting and an empty struct.
TEST(NdjsonParser, ReadsAsArrowsJsonReader) {
  const auto pair = arrow::struct_({arrow::field("x", arrow::int64()), arrow::field("y", arrow::utf8())});
  const auto deep = arrow::list(
      arrow::struct_({arrow::field("x", arrow::int64()), arrow::field("m", arrow::list(arrow::list(arrow::utf8())))}));
  // Joined to escapes and multibyte bytes below, it puts those after 40 plain characters rather
  // than at the start of the string.
  const std::string long_text(40, 'w');
  // One group per column type, each made of single-line {"a":VALUE} cases.
  std::vector<std::vector<Case>> groups = {
      values_of(arrow::int64(), {"1",
                                 "-1",
                                 "-0",
                                 "1.5",
                                 "1e3",
                                 "1E+2",
                                 "1.0",
                                 "-0.0",
                                 "9223372036854775807",
                                 "9223372036854775808",
                                 "-9223372036854775808",
                                 "-9223372036854775809",
                                 "12345678901234567890123",
                                 "01",
                                 "+1",
                                 "0x10",
                                 "true",
                                 "null",
                                 "\"1\"",
                                 "[1]",
                                 "{}",
                                 "NaN",
                                 "-Infinity",
                                 "1e400",
                                 "1e-400",
                                 "0e0"}),
      values_of(arrow::float64(), {"1",
                                   "-0",
                                   "1.5",
                                   "1e3",
                                   "1E+2",
                                   "-0e-0",
                                   "1.5e+3",
                                   "9223372036854775808",
                                   "1e-400",
                                   "-1e-400",
                                   "1e-99999999999",
                                   "1e400",
                                   "-1e400",
                                   "1e99999999999",
                                   "1e308",
                                   "1.5e308",
                                   "17976931348623157e292",
                                   "4.9e-324",
                                   "2.2250738585072014e-308",
                                   "9007199254740993",
                                   "0.30000000000000004",
                                   "123456789012345678901234567890",
                                   std::string(308, '1'),
                                   "NaN",
                                   "-NaN",
                                   "Infinity",
                                   "-Infinity",
                                   "Inf",
                                   "-Inf",
                                   "nan",
                                   "inf",
                                   "Infin",
                                   "Infx",
                                   "NaNx",
                                   "Inf.5",
                                   "\"1.5\"",
                                   "true",
                                   ".5",
                                   "5.",
                                   "1.e3",
                                   "1e",
                                   "1e+",
                                   "1e-",
                                   "1.5e",
                                   "-",
                                   "-a",
                                   "00",
                                   "-01",
                                   "0.1"}),
      values_of(arrow::utf8(), {"\"x\"",
                                "\"\"",
                                "1",
                                "1.5",
                                "true",
                                "null",
                                "[]",
                                "{}",
                                R"("\u00e9")",
                                R"("\ud83d\ude00")",
                                R"("\uDBFF\uDFFF")",
                                R"("\ud83d")",
                                R"("\ude00")",
                                R"("\ud83dx")",
                                R"("\ud83d\u0041")",
                                R"("\ud83d\")",
                                R"("\x")",
                                R"("\U0041")",
                                R"("\u12")",
                                R"("\u12G4")",
                                R"("\/\b\f\n\r\t\\\"")",
                                R"("\u0000")",
                                "\"a\tb\"",
                                "\"a\x01b\"",
                                "\"a\x1f\"",
                                "\"caf\xc3\xa9\"",
                                "\"\xe6\x97\xa5\xe6\x9c\xac\"",
                                "\"" + long_text + "\"",
                                "\"" + long_text + "\\\"" + long_text + "\\n\"",
                                "\"" + long_text + "\xc3\xa9" + long_text + "\"",
                                "\"" + long_text + "\\u00e9\\t\"",
                                "\"" + std::string(15, 'q') + "\\\\\"",
                                "\"" + std::string(16, 'q') + "\x02\""}),
      values_of(arrow::boolean(), {"true", "false", "1", "\"true\"", "null", "True", "tru", "falsey", "[true]"}),
      values_of(arrow::null(), {"null", "1", "\"x\"", "true", "[]", "{}", "nul"}),
      values_of(arrow::list(arrow::int64()), {"[]", "[1,2]", "[ 1 , 2 ]", "[null]", "[[1]]", "1", "null", "[1.5]",
                                              "[\"x\"]", "{}", "[1,]", "[,1]", "[1 2]", "[1", "[1,2,3,4,5,6,7,8,9]"}),
      values_of(pair, {"{}", "{\"x\":1}", "{\"y\":\"z\",\"x\":2}", "{\"x\":1,\"q\":[1,{\"r\":2}]}", "null", "1", "[]",
                       "{\"x\":1,\"x\":2}", "{\"x\":null}", "{\"y\":\"a\",\"y\":\"b\"}", "{\"x\":\"1\"}",
                       "{\"x\":1,\"y\":\"z\",\"x\":3}", "{\"x\" 1}", "{\"x\":1,}", "{\"x\":1 \"y\":\"z\"}", "{x:1}"}),
      values_of(deep, {"[{\"x\":\"s\"}]", "[{\"m\":[[\"a\"],[1]]}]", "[{\"m\":[[\"a\"],null,[null]]},null,{}]",
                       "[{\"m\":\"q\"}]", "[{\"x\":1,\"x\":2}]", "[1]", "[{\"m\":[[]],\"x\":-5}]"}),
      values_of(arrow::struct_({}), {"{}", "{\"a\":1}", "null", "[]"}),
  };
  // Whole lines under {a: int64, s: struct<x: int64>}.
  const auto record = arrow::schema(
      {arrow::field("a", arrow::int64()), arrow::field("s", arrow::struct_({arrow::field("x", arrow::int64())}))});
  // Whole-line cases under `record`: unknown and duplicate keys, tabs, CRLF and blank lines, a
  // missing final newline, a line broken by a newline inside a value, and text cut off at each
  // kind of token.
  std::vector<Case> lines;
  // Taking each element as std::string turns every literal into a string before it is stored in a
  // Case.
  for (const std::string text : {
           "{\"a\":1}\n{\"b\":2}\n",
           "{\"a\":1,\"a\":2}\n",
           "{\"a\":1,\"a\":\"x\"}\n",
           "{\"a\":\"x\",\"a\":1}\n",
           "{\"a\":null,\"a\":1}\n",
           "{\"s\":{\"x\":1},\"s\":{\"x\":2}}\n",
           "{\"b\":1,\"b\":2,\"a\":1}\n",
           "{\"s\":{\"y\":1,\"y\":2}}\n",
           "{\"b\":{\"c\":{\"d\":[1,2,{\"e\":\"\\ud83d\"}]}}}\n",
           "{\"b\":{\"c\":{\"d\":[1,2,{\"e\":\"\\x\"}]}}}\n",
           "{\"b\":[1,2,]}\n",
           "{\"b\":NaN,\"c\":-Infinity}\n",
           "{\"b\":1e400}\n",
           "{\"b\":\"\x01\"}\n",
           "{\"s\":{\"x\":\"q\"}}\n",
           "{\"s\":{\"x\":1.5}}\n",
           "{\"s\":{\"x\":1.5},\"a\":\"q\"}\n",
           "{\"a\":1.5,\"b\":[}\n",
           "{\"\\u0061\":5}\n",
           "{\"\\\"a\":1}\n",
           "{\"a\\u0000\":5}\n",
           "{\"\\ud800\":1}\n",
           "{\"a\" : 1 , \"b\" : [ 1 , 2 ] }\n",
           "\t{\"a\":1}\t\r\n",
           "{\"a\":1}\r\n{\"a\":2}\r\n",
           "\n\n{\"a\":1}\n  \n\r\n",
           "{}\n{}\n",
           "{\"a\":1}",
           "{\"a\":1}\r\r\n",
           "{\"a\":1,}\n",
           "{\"a\"}\n",
           "{\"a\":1 \"b\":2}\n",
           "{\"a\":tru}\n",
           "{a:1}\n",
           "{'a':1}\n",
           "{\"a\":1}\n{\"a\":\"x\"}\n",
           "{\"a\":1}\n\n{\"a\":1.5}\n",
           "{\"a\":\"x\n{\"a\":2}\n",
           "{\"a\":1,\n{\"a\":2}\n",
           "{\"a\":1\n{\"a\":2}\n",
           "{\"a\"\n{\"a\":2}\n",
           "{\"a\":-\n{\"a\":2}\n",
           "{\"a\":1.\n{\"a\":2}\n",
           "{\"a\":1e\n{\"a\":2}\n",
           "{\"a\":t\n{\"a\":2}\n",
           "{\"a\":\"\\\n{\"a\":2}\n",
           "{\"a\":\"\\u12\n{\"a\":2}\n",
           "{\"a\":",
           "{\"a\":1,",
           "{\"a\":1",
           "{\"a\"",
           "{\"a\":\"x",
           "{",
           "{\"a\":[1",
           "{\"a\":-",
           "{\"a\":1.",
           "{\"a\":1e",
           "{\"a\":\"\\",
       }) {
    lines.push_back({record, text});
  }
  // Added last, so these run after every per-value group.
  groups.push_back(std::move(lines));

  for (const auto& group : groups) {
    for (const auto& c : group) {
      // Our read goes first, but the two reads share no state, so the order does not change either
      // outcome.
      const Outcome ours = our_read(c.text, c.schema);
      const Outcome theirs = arrow_read(c.text, c.schema);
      // On a mismatch, the schema, the text and both shown outcomes are printed, so the differing
      // case can be told apart from the rest.
      EXPECT_TRUE(same(ours, theirs)) << c.schema->ToString() << "\n"
                                      << c.text << "\nours:   " << shown(ours) << "\nArrow's: " << shown(theirs);
    }
  }
}

// Where Arrow's reader is plainly wrong, and ours differs on purpose.
TEST(NdjsonParser, DiffersFromArrowWhereArrowIsWrong) {
  // Cases where the two readers are expected to differ; each records both exact outcomes instead
  // of asking them to match.
  struct Case {
    const char* what;
    std::shared_ptr<arrow::Schema> schema;
    std::string text;
    std::string ours;    // the rows, or "failure: " and the message
    std::string arrows;  // the same of Arrow's reader, as it is today
  };
  // Float columns are checked against values past the double range, and int columns against text
  // after the first object on a line.
  const auto a_int = column_a(arrow::int64());
  const auto a_double = column_a(arrow::float64());
  const Case cases[] = {
      {"a number past the largest double is no infinity", a_double, "{\"a\":1.8e308}\n",
       "failure: JSON parse error: Number too big to be stored in double.", "a:   [\n    inf\n  ]\n"},
      {"nor is one of many digits", a_double, "{\"a\":" + std::string(400, '1') + "}\n",
       "failure: JSON parse error: Number too big to be stored in double.", "a:   [\n    inf\n  ]\n"},
      {"a zero with a large exponent is zero", a_double, "{\"a\":0e400}\n", "a:   [\n    0\n  ]\n",
       "failure: JSON parse error: Number too big to be stored in double."},
      {"a list of nulls keeps its nulls", column_a(arrow::list(arrow::null())), "{\"a\":[null,null]}\n",
       "a:   [\n2 nulls\n  ]\n",
       "invalid: In column 0: Invalid: Offset invariant failure: offset for slot 1 out of bounds: 2 > 1"},
      {"a line holds one object", a_int, "{\"a\":1}{\"a\":2}\n",
       "failure: JSON parse error: The document root must not be followed by other values.",
       "a:   [\n    1,\n    2\n  ]\n"},
      {"nothing after it", a_int, "{\"a\":1} x\n",
       "failure: JSON parse error: The document root must not be followed by other values.",
       "failure: JSON parse error: Invalid value."},
      {"nor a carriage return and another object", a_int, "{\"a\":1}\r{\"a\":2}\n",
       "failure: JSON parse error: The document root must not be followed by other values.",
       "a:   [\n    1,\n    2\n  ]\n"},
      {"an object ends on its line", a_int, "{\"a\":\n{\"a\":2}}\n", "failure: JSON parse error: Invalid value.",
       "failure: JSON parse error: Column(/a) changed from number to object"},
  };
  // Both sides are pinned to exact strings. If Arrow's reader changes its output for a case, the
  // second check fails, which shows that the case no longer differs as recorded.
  for (const auto& c : cases) {
    EXPECT_EQ(shown(our_read(c.text, c.schema)), c.ours) << c.what;
    EXPECT_EQ(shown(arrow_read(c.text, c.schema)), c.arrows) << c.what;
  }
}

// A schema column of int32, second timestamp, large_utf8 or list<date32> makes decode_bytes fail
// with an Arrow-kind error whose message contains "cannot be read".
TEST(NdjsonParser, RefusesTypesTheInferenceNeverGives) {
  for (const auto& type :
       {arrow::int32(), arrow::timestamp(arrow::TimeUnit::SECOND), arrow::large_utf8(), arrow::list(arrow::date32())}) {
    // The text is a valid line, so the failure can only come from the column type.
    auto got = decode_bytes(buffer("{\"a\":1}\n"), {}, column_a(type));
    // ASSERT stops the case here if reading succeeded, so error() below is only reached on a
    // failed result.
    ASSERT_FALSE(got.ok()) << type->ToString();
    EXPECT_TRUE(got.error().as<TransporterError::Arrow>());
    EXPECT_NE(got.error().message().find("cannot be read"), std::string::npos) << got.error().message();
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::ndjson
