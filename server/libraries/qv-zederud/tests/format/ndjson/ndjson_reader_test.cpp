/*
 * Tests NDJSON schema inference and reading. infer_schema merges value types over a bounded number
 * of records and rejects lines it cannot read, while decode_bytes and decode_file produce batches
 * whose schema, values and error messages are checked through the format_support helpers
 * read_stream and read_all. Several inputs span many reader blocks. They check that messages name
 * the line and byte in the source, not a row of an internal block, and that reading in pieces or
 * on several threads gives what one whole read gives. Expected messages are compared either
 * exactly or as prefixes.
 */
#include "ruzezivadev2/format/ndjson/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <arrow/io/memory.h>
#include <arrow/table.h>

#include "format/format_support.h"
#include "format/ndjson/arrow_json_support.h"
#include "ruzezivadev2/format/ndjson/infer.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {
namespace {

using namespace format_support;

// Reads all of `text` through read_stream. With the default null schema the tests expect the
// reader to infer one from the records, as ReadsRecordsWithTheInferredSchema shows. A given schema
// is passed on unchanged.
Result<Read> read(const std::string& text, const DecodeOptions& options = {},
                  std::shared_ptr<arrow::Schema> schema = nullptr) {
  return read_stream([&] { return decode_bytes(buffer(text), options, std::move(schema)); });
}

// Builds `depth` nested empty arrays, e.g. nested(2) is "[[]]". Wrapped in {"a":...}, the outer
// object adds one more level, so nested(127) makes 128 levels, exactly the limit.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An object of `count` fields named `prefix` and a number: {"f1":1,"f2":1,...}.
std::string fields(std::size_t count, const std::string& prefix = "f") {
  std::string out = "{";
  // The first name gets no leading comma. fields(2) gives {"f1":1,"f2":1}, and a different prefix
  // makes names that do not overlap with "f" ones, so their counts add up.
  for (std::size_t i = 1; i <= count; ++i) out += (i == 1 ? "\"" : ",\"") + prefix + std::to_string(i) + "\":1";
  return out + "}";
}

TEST(NdjsonInference, MergesTheTypesOfAllRecords) {
  struct Case {
    const char* what;
    std::string lines;
    std::string schema;
  };
  const Case cases[] = {
      {"scalars", R"({"i":1,"f":1.5,"b":true,"s":"x","n":null})", "i: int64\nf: double\nb: bool\ns: string\nn: null"},
      {"int then double", "{\"a\":1}\n{\"a\":2.5}", "a: double"},
      {"double then int", "{\"a\":2.5}\n{\"a\":1}", "a: double"},
      {"null gives way", "{\"a\":null}\n{\"a\":\"x\"}\n{\"a\":null}", "a: string"},
      {"beyond int64", R"({"a":18446744073709551615})", "a: double"},
      {"fields in first-seen order", "{\"b\":1}\n{\"a\":1,\"b\":2}\n{\"c\":true}", "b: int64\na: int64\nc: bool"},
      {"date-like text stays text", R"({"t":"2024-01-02T03:04:05Z"})", "t: string"},
      {"lists merge their items", "{\"l\":[]}\n{\"l\":[1,null]}\n{\"l\":[2.5]}", "l: list<item: double>"},
      {"structs merge their fields", "{\"s\":{\"x\":1}}\n{\"s\":{\"y\":\"z\"}}", "s: struct<x: int64, y: string>"},
      {"lists of structs", R"({"l":[{"a":1},{"b":[true]}]})", "l: list<item: struct<a: int64, b: list<item: bool>>>"},
      {"blank lines do not count", "\n  \r\n\t\n{\"a\":1}\n\n{\"b\":2}", "a: int64"},
  };
  for (const auto& c : cases) {
    // Each case is inferred from up to 100 records except the blank-line case. There, one record
    // is used, so only {"a":1} counts and the later {"b":2} is never seen. This shows that the
    // blank lines before it were not counted as records.
    auto schema = infer_schema(buffer(c.lines), 1);
    if (std::string(c.what) != "blank lines do not count") schema = infer_schema(buffer(c.lines), 100);
    // On failure the case name and message are printed, so one failing case does not hide which
    // input broke.
    ASSERT_TRUE(schema.ok()) << c.what << ": " << schema.error().message();
    EXPECT_EQ((*schema)->ToString(), c.schema) << c.what;
  }
}

TEST(NdjsonInference, FailsOnWhatCannotBeRead) {
  struct Case {
    const char* what;
    std::string lines;
    std::string message;
  };
  const Case cases[] = {
      {"a string and a number", "{\"a\":1}\n{\"a\":\"x\"}",
       "arrow error: JSON line 2: field 'a' holds both int64 and string values"},
      {"an object and an array", "{\"a\":{\"b\":[1]}}\n\n{\"a\":{\"b\":{}}}",
       "arrow error: JSON line 3: field 'a.b' holds both list and struct values"},
      {"list items", R"({"a":[1,"x"]})", "arrow error: JSON line 1: field 'a[]' holds both int64 and string values"},
      {"an array line", "{\"a\":1}\n[1,2]", "arrow error: JSON line 2 is not a JSON object"},
      {"a number line", "{\"a\":1}\n 3", "arrow error: JSON line 2 is not a JSON object"},
      {"broken JSON", "{\"a\":1}\n{\"a\":", "arrow error: JSON parse error: Invalid value. on line 2 (byte 8)"},
      {"text after the object", "{\"a\":1} x",
       "arrow error: JSON parse error: The document root must not be followed by other values. on line 1 (byte 0)"},
      {"invalid UTF-8", "{\"a\":1}\n{\"a\":\"\xff\"}", "arrow error: JSON line 2 is not valid UTF-8"},
      {"cut inside a character", "{\"a\":\"\xc3", "arrow error: JSON line 1 ends inside a UTF-8 character"},
      {"10,000 nesting levels", "{\"a\":" + nested(10'000) + "}",
       "arrow error: JSON line 1 nests arrays and objects deeper than 128 levels"},
      {"a string of 100 MB", "{\"a\":1}\n{\"a\":\"" + std::string(100'000'000, 'x') + "\"}",
       "arrow error: JSON line 2 is longer than 16 MiB"},
      {"more fields than the bound", fields(65'537),
       "arrow error: JSON line 1: the records have more than 65536 fields, the most an NDJSON source may have"},
      {"fields of several lines together", fields(40'000) + "\n" + fields(40'000) + "\n" + fields(30'000, "g"),
       "arrow error: JSON line 3: the records have more than 65536 fields"},
      {"nested fields counted", "{\"a\":1,\"s\":" + fields(65'535) + "}",
       "arrow error: JSON line 1: the records have more than 65536 fields"},
  };
  for (const auto& c : cases) {
    auto schema = infer_schema(buffer(c.lines), 100);
    // Only reached on unexpected success, where printing the inferred schema shows what was
    // accepted.
    ASSERT_FALSE(schema.ok()) << c.what << ": " << (*schema)->ToString();
    EXPECT_TRUE(schema.error().as<TransporterError::Arrow>()) << c.what;
    // Prefix match, since some messages carry more text after what the cases pin down.
    EXPECT_EQ(schema.error().message().substr(0, c.message.size()), c.message) << c.what;
  }
  // Nesting up to the limit is fine, and so are fields up to theirs.
  EXPECT_TRUE(infer_schema(buffer("{\"a\":" + nested(127) + "}"), 1).ok());
  // s plus its 65,535 inner fields is exactly 65,536, the bound itself, so this must be accepted.
  auto widest = infer_schema(buffer("{\"s\":" + fields(65'535) + "}"), 1);
  ASSERT_TRUE(widest.ok()) << widest.error().message();
  EXPECT_EQ((*widest)->field(0)->type()->num_fields(), 65'535);
}

TEST(NdjsonInference, ReadsAtMostInferRecordsRecords) {
  // Records are {"a":1}, {"a":2} and {"a":"x"}; the blank second line is not a record.
  const std::string lines = "{\"a\":1}\n\n{\"a\":2}\n{\"a\":\"x\"}\n";
  // Two records stop before the string, so a stays int64. Three reach it and the int64/string
  // clash fails.
  auto two = infer_schema(buffer(lines), 2);
  ASSERT_TRUE(two.ok()) << two.error().message();
  EXPECT_EQ((*two)->ToString(), "a: int64");
  EXPECT_FALSE(infer_schema(buffer(lines), 3).ok());
  // At least one record is read, so that the columns are known.
  auto none = infer_schema(buffer(lines), 0);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)->ToString(), "a: int64");
}

// A line reads the same at line 2, where it is among the records the types
// are inferred from, and at line 1,101, past them: the same value, or the
// same failure (`{line}` and `{byte}` stand for where the line is).
TEST(NdjsonReader, ALineReadsTheSameWhereverItStands) {
  struct Case {
    const char* what;
    std::string line;
    std::string outcome;  // the value of `v` in that line's row, or the message
  };
  // 309 nines is about 1e309, above the largest double. A 1 followed by 308 zeros is exactly
  // 1e308, within range.
  const std::string nines(309, '9');  // past the largest double, 1.8e308
  const Case cases[] = {
      {"NaN", R"({"v":NaN})", "nan"},
      {"minus NaN", R"({"v":-NaN})", "nan"},
      {"minus Infinity", R"({"v":-Infinity})", "-inf"},
      {"Inf", R"({"v":Inf})", "inf"},
      {"an empty object", "{}", "null"},
      {"a whole number of 309 digits within a double's range", "{\"v\":1" + std::string(308, '0') + "}", "1e+308"},
      {"an exponent below the smallest double", R"({"v":1e-400})", "0"},
      {"a whole number of 309 digits past the largest double", "{\"v\":" + nines + "}",
       "arrow error: JSON parse error: Number too big to be stored in double. on line {line} (byte {byte})"},
      {"the same in a field past the inferred ones", "{\"w\":" + nines + ",\"v\":1}",
       "arrow error: JSON parse error: Number too big to be stored in double. on line {line} (byte {byte})"},
      {"a negative exponent past it", R"({"v":-1e400})",
       "arrow error: JSON parse error: Number too big to be stored in double. on line {line} (byte {byte})"},
      {"nan in lower case", R"({"v":nan})",
       "arrow error: JSON parse error: Invalid value. on line {line} (byte {byte})"},
      {"a byte order mark not at the file's start", "\xEF\xBB\xBF{\"v\":2}",
       "arrow error: JSON line {line} is not a JSON object"},
      {"a second object", R"({"v":2}{"v":3})",
       "arrow error: JSON parse error: The document root must not be followed by other values. on line {line} (byte "
       "{byte})"},
      {"text that is not UTF-8", "{\"v\":1,\"w\":\"\xff\"}", "arrow error: JSON line {line} is not valid UTF-8"},
  };
  const std::string first = "{\"v\":1.5}\n";
  for (const auto& c : cases) {
    for (const std::size_t before : {std::size_t{1}, std::size_t{1'100}}) {
      std::string text;
      for (std::size_t i = 0; i < before; ++i) text += first;
      // Byte offset where the case line starts. `first` is 10 bytes, so this is 10 after one line
      // and 11,000 after 1,100.
      const std::size_t byte = text.size();
      // A trailing good line follows, so the case row sits at index `before` among before + 2
      // rows.
      text += c.line + "\n" + first;
      auto got = read(text);
      std::string outcome;
      if (!got.ok()) {
        outcome = got.error().message();
      } else {
        const Values v = got->column("v");
        // A row count other than before + 2 is reported as "rows: N", so a dropped or extra row
        // fails the comparison instead of indexing out of place.
        outcome = v.size() == before + 2 ? v[before] : "rows: " + std::to_string(v.size());
      }
      std::string expected = c.outcome;
      for (const auto& [field, value] : {std::pair<std::string, std::size_t>{"{line}", before + 1}, {"{byte}", byte}}) {
        if (const auto at = expected.find(field); at != std::string::npos) {
          expected.replace(at, field.size(), std::to_string(value));
        }
      }
      // Compared as a prefix, so text the reader appends after the position does not matter.
      EXPECT_EQ(outcome.substr(0, expected.size()), expected) << c.what << ", after " << before << " lines";
    }
  }
}

// A UTF-8 byte order mark at the start of the file is skipped, as in CSV
// sources; positions in messages still count its bytes.
TEST(NdjsonReader, AByteOrderMarkAtTheStartIsSkipped) {
  const std::string mark = "\xEF\xBB\xBF";
  auto got = read(mark + "{\"v\":1}\n{\"v\":2}\n");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->column("v"), (Values{"1", "2"}));

  DecodeOptions options;
  options.infer_records = 1;
  auto failed = read(mark + "{\"v\":1}\n{\"v\":\"x\"}\n", options);
  ASSERT_FALSE(failed.ok());
  // Byte 11 counts the 3-byte mark plus the 8 bytes of {"v":1} and its newline, so positions
  // include the skipped mark.
  EXPECT_EQ(failed.error().message(),
            "arrow error: JSON parse error: Column(/v) changed from number to string on line 2 (byte 11)");
  auto inferred = read(mark + "{\"v\":1,}\n");
  ASSERT_FALSE(inferred.ok());
  EXPECT_EQ(inferred.error().message(),
            "arrow error: JSON parse error: Missing a name for object member. on line 1 (byte 3)");

  TempDir dir;
  // The file path must skip the mark as the buffer path does.
  auto from_file = read_all([&] { return decode_file(dir.write("in.ndjson", mark + "{\"v\":1}\n"), {}); });
  ASSERT_TRUE(from_file.ok()) << from_file.error().message();
  // A mark alone, and a mark further on: not at the file's start.
  auto alone = read(mark);
  ASSERT_TRUE(alone.ok()) << alone.error().message();
  // A mark with nothing after it is an empty input: no fields.
  EXPECT_EQ(alone->schema->num_fields(), 0);
  DecodeOptions later;
  later.start = {8, buffer("{\"v\":1}\n" + mark + "{\"v\":2}\n")};
  auto piece = read_all([&] {
    return decode_bytes(buffer(mark + "{\"v\":2}\n"), later, arrow::schema({arrow::field("v", arrow::int64())}));
  });
  ASSERT_FALSE(piece.ok());
  EXPECT_EQ(piece.error().message(), "arrow error: JSON line 2 is not a JSON object");
}

TEST(NdjsonReader, ReadsRecordsWithTheInferredSchema) {
  auto got = read(
      "{\"id\":1,\"name\":\"a\",\"tags\":[\"x\"],\"pos\":{\"x\":1.5}}\r\n"
      "\n"
      "{\"id\":2,\"extra\":true}\n"
      "{\"name\":\"c\",\"id\":3,\"tags\":[],\"pos\":{\"x\":2}}");
  ASSERT_TRUE(got.ok()) << got.error().message();
  // extra is first seen last, so it ends up as the last column.
  EXPECT_EQ(got->schema->ToString(),
            "id: int64\nname: string\ntags: list<item: string>\npos: struct<x: double>\nextra: bool");
  EXPECT_EQ(got->column("id"), (Values{"1", "2", "3"}));
  // A field missing from a record reads as null in that row.
  EXPECT_EQ(got->column("name"), (Values{"a", "null", "c"}));
  EXPECT_EQ(got->column("extra"), (Values{"null", "true", "null"}));
  EXPECT_EQ(got->column("tags"), (Values{"list<item: string>[x]", "null", "list<item: string>[]"}));
}

TEST(NdjsonReader, AGivenSchemaIsUsedAsItIs) {
  // The records alone would give a: int64, b: string.
  auto schema = arrow::schema({arrow::field("c", arrow::utf8()), arrow::field("a", arrow::float64())});
  auto got = read("{\"a\":1,\"b\":\"x\"}\n{\"a\":2,\"c\":\"y\"}\n", {}, schema);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(got->schema->Equals(*schema));
  // Every batch must carry the given schema, not only the overall result.
  for (const auto& batch : got->batches) EXPECT_TRUE(batch->schema()->Equals(*schema));
  EXPECT_EQ(got->column("a"), (Values{"1", "2"}));
  EXPECT_EQ(got->column("c"), (Values{"null", "y"}));
}

TEST(NdjsonReader, BadRecordsFailWhileReading) {
  struct Case {
    const char* what;
    std::string lines;
    std::string message;
  };
  const auto after = [](const std::string& line) { return "{\"a\":1}\n{\"a\":2}\n" + line + "\n"; };
  const Case cases[] = {
      {"a type the schema does not allow", after("{\"a\":\"x\"}"), "arrow error: JSON parse error"},
      {"a non-object line", after("[1]"), "arrow error: JSON line 3 is not a JSON object"},
      {"invalid UTF-8", after("{\"a\":3,\"b\":\"\xfe\"}"), "arrow error: JSON line 3 is not valid UTF-8"},
      {"deep nesting", after("{\"b\":" + nested(10'000) + "}"),
       "arrow error: JSON line 3 nests arrays and objects deeper than 128 levels"},
      {"a string of 100 MB", after("{\"b\":\"" + std::string(100'000'000, 'y') + "\"}"),
       "arrow error: JSON line 3 is longer than 16 MiB"},
  };
  DecodeOptions options;
  options.infer_records = 2;
  for (const auto& c : cases) {
    auto got = read(c.lines, options);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_TRUE(got.error().as<TransporterError::Arrow>()) << c.what;
    EXPECT_EQ(got.error().message().substr(0, c.message.size()), c.message) << c.what;
  }
}

// The first line that breaks a rule or fails to parse is named, whatever
// breaks the lines after it in the same block.
TEST(NdjsonReader, TheFirstBadLineFails) {
  const std::string first = "{\"a\":1}\n{\"a\":2}\n";
  struct Case {
    const char* what;
    std::string lines;
    std::string message;
  };
  const Case cases[] = {
      {"a type error before text that is not UTF-8", first + "{\"a\":\"x\"}\n{\"a\":\"\xff\"}\n",
       "arrow error: JSON parse error: Column(/a) changed from number to string on line 3 (byte 16)"},
      {"a number error before a line that is no object", first + "{\"a\":1.5}\n[1]\n",
       "arrow error: Failed to convert JSON to int64, couldn't parse:1.5 on line 3 (byte 16)"},
      {"text that is not UTF-8 after a type error on its line", first + "{\"a\":\"x\",\"b\":\"\xff\"}\n",
       "arrow error: JSON line 3 is not valid UTF-8 (byte 30)"},
      {"deep nesting after a type error on its line", first + "{\"a\":\"x\",\"b\":" + nested(200) + "}\n",
       "arrow error: JSON line 3 nests arrays and objects deeper than 128 levels"},
  };
  // a is int64, so a string or 1.5 in a is a type error while reading.
  const auto schema = arrow::schema({arrow::field("a", arrow::int64())});
  for (const auto& c : cases) {
    auto got = read(c.lines, {}, schema);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().message(), c.message) << c.what;
  }
}

// 50,000 lines of records about 100 bytes long, many blocks of the reader,
// with a blank line every 997 lines; line `bad_line` holds `bad` instead.
struct Lines {
  std::string text;
  // starts[n] is the offset of line n + 1, so the bad line's offset is starts[bad_line - 1].
  std::vector<std::uint64_t> starts;  // byte offset of line n + 1 at [n]
};

Lines lines_with(std::size_t bad_line, const std::string& bad) {
  Lines out;
  for (std::size_t line = 1; line <= 50'000; ++line) {
    out.starts.push_back(out.text.size());
    // The bad line takes precedence over the blank-line rule, even on a multiple of 997.
    if (line == bad_line) {
      out.text += bad;
    } else if (line % 997 != 0) {
      out.text += "{\"a\":" + std::to_string(line) + ",\"b\":\"" + std::string(80, 'x') + "\"}";
    }
    out.text += "\n";
  }
  return out;
}

// Errors name the line (and the byte where it is known) in the source file,
// whether the input is read whole from memory or from a file, or is a piece
// that begins further into the source; never a row of an internal block.
TEST(NdjsonReader, ErrorsNameTheLineInTheSourceFile) {
  struct Case {
    const char* what;
    std::size_t line;
    std::string bad;
    std::string message;  // {byte}: the byte offset of the line
  };
  const Case cases[] = {
      {"a value of another type", 40'001, "{\"a\":\"x\"}",
       "arrow error: JSON parse error: Column(/a) changed from number to string on line 40001 (byte {byte})"},
      {"broken JSON", 40'001, "{\"a\":1,}",
       "arrow error: JSON parse error: Missing a name for object member. "
       "on line 40001 (byte {byte})"},
      {"a field twice in the first block", 3, "{\"a\":1,\"a\":2}",
       "arrow error: JSON parse error: Column(/a) was specified twice on line 3 (byte {byte})"},
      {"a number its column cannot hold", 40'001, "{\"a\":1.5}",
       "arrow error: Failed to convert JSON to int64, couldn't parse:1.5 on line 40001 (byte {byte})"},
      {"a second object on the line", 40'001, "{\"a\":1}{\"a\":2}",
       "arrow error: JSON parse error: The document root must not be followed by other values. "
       "on line 40001 (byte {byte})"},
      {"a line that is not an object", 40'001, "[1]", "arrow error: JSON line 40001 is not a JSON object"},
      {"text that is not UTF-8", 40'001, "{\"b\":\"\xff\"}",
       "arrow error: JSON line 40001 is not valid UTF-8 (byte {byte+6})"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const Lines lines = lines_with(c.line, c.bad);
    // Line numbers are 1-based and `starts` is 0-based.
    const std::uint64_t byte = lines.starts[c.line - 1];
    std::string message = c.message;
    // {byte+6} is the invalid byte inside {"b":"\xff"}, 6 bytes past the line's start.
    for (const auto& [field, value] : {std::pair<std::string, std::uint64_t>{"{byte}", byte}, {"{byte+6}", byte + 6}}) {
      const auto at = message.find(field);
      if (at != std::string::npos) message.replace(at, field.size(), std::to_string(value));
    }
    auto schema = infer_schema(buffer(lines.text.substr(0, lines.starts[1])), 1);
    ASSERT_TRUE(schema.ok()) << c.what << ": " << schema.error().message();

    const std::string path = dir.write("in.ndjson", lines.text);
    // A piece that begins at line 2,001, read with the schema of the source.
    constexpr std::size_t kFirst = 2'001;
    auto whole = buffer(lines.text);
    DecodeOptions piece_options;
    // The start pair gives the piece's offset in the whole buffer, so positions in messages count
    // from the source rather than from the piece.
    piece_options.start = {lines.starts[kFirst - 1], whole};
    auto piece = arrow::SliceBuffer(whole, static_cast<int64_t>(lines.starts[kFirst - 1]));
    const std::pair<const char*, std::function<Result<BatchStream>()>> paths[] = {
        {"whole in memory", [&] { return decode_bytes(whole, {}, *schema); }},
        {"from a file", [&] { return decode_file(path, {}); }},
        {"a piece", [&] { return decode_bytes(piece, piece_options, *schema); }},
    };
    for (const auto& [where, decode] : paths) {
      if (c.line < kFirst && std::string_view(where) == "a piece") continue;
      auto got = read_all(decode);
      ASSERT_FALSE(got.ok()) << c.what << ", " << where;
      // On a wrong error kind, the debug text is printed to show what came back.
      EXPECT_TRUE(got.error().as<TransporterError::Arrow>()) << got.error().debug();
      EXPECT_EQ(got.error().message(), message) << c.what << ", " << where;
    }
  }
}

// A line nests at most 128 arrays and objects, its own object counted.
TEST(NdjsonReader, NestingUpToTheLimitIsRead) {
  // 127 arrays inside the object make 128 levels, the largest allowed.
  const std::string deepest = "{\"a\":" + nested(127) + "}\n";
  auto schema = infer_schema(buffer(deepest), 1);
  ASSERT_TRUE(schema.ok()) << schema.error().message();
  auto got = read(deepest + deepest, {}, *schema);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->column("a").size(), 2u);
  auto deeper = read(deepest + "{\"a\":" + nested(128) + "}\n", {}, *schema);
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error().message(), "arrow error: JSON line 2 nests arrays and objects deeper than 128 levels");
}

// The rules of the lines, broken in a later block of the reader.
TEST(NdjsonReader, LineRulesNameTheLineInLaterBlocks) {
  struct Case {
    const char* what;
    std::string bad;
    std::string message;
  };
  const Case cases[] = {
      {"a line of 20 MB", "{\"b\":\"" + std::string(20'000'000, 'z') + "\"}",
       "arrow error: JSON line 40001 is longer than 16 MiB"},
      {"10,000 nesting levels", "{\"b\":" + nested(10'000) + "}",
       "arrow error: JSON line 40001 nests arrays and objects deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    const Lines lines = lines_with(40'001, c.bad);
    auto schema = infer_schema(buffer(lines.text.substr(0, lines.starts[1])), 1);
    ASSERT_TRUE(schema.ok());
    auto got = read_all([&] { return decode_bytes(buffer(lines.text), {}, *schema); });
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().message(), c.message) << c.what;
  }
  // The input ends inside a character, after many blocks.
  const Lines lines = lines_with(1, "{\"a\":1}");
  // \xc3 starts a two-byte UTF-8 character that the end of input cuts off.
  auto got = read(lines.text + "{\"b\":\"\xc3");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "arrow error: JSON line 50001 ends inside a UTF-8 character");
}

// Inputs of many blocks, parsed block by block on several threads, give the
// table that one reading of the whole text gives.
TEST(NdjsonReader, ManyBlocksReadLikeTheWholeText) {
  const auto record = [](int i) {
    return "{\"i\":" + std::to_string(i) + ",\"s\":\"r\u00e9cord " + std::to_string(i) + "\",\"o\":{\"l\":[" +
           std::to_string(i % 5) + "," + std::to_string(i % 3) + "]}}";
  };
  const auto records = [&](int from, int to, const std::string& end) {
    std::string out;
    for (int i = from; i < to; ++i) out += record(i) + end;
    return out;
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"short records", records(0, 60'000, "\n")},
      {"line ends of CR LF and blank lines", records(0, 20'000, "\r\n\n  \n") + records(20'000, 40'000, "\n")},
      {"a 3 MB line among short ones", records(0, 20'000, "\n") + "{\"i\":-1,\"s\":\"" + std::string(3'000'000, 'w') +
                                           "\"}\n" + records(20'000, 40'000, "\n")},
      {"2 MB of blank lines between records",
       records(0, 20'000, "\n") + std::string(2'000'000, '\n') + records(20'000, 40'000, "\n")},
      {"the last line without its end", records(0, 30'000, "\n") + record(30'000)},
      {"fields in another order, missing and unknown", records(0, 20'000, "\n") +
                                                           [] {
                                                             std::string out;
                                                             for (int i = 0; i < 20'000; ++i)
                                                               out += "{\"x\":[1,{\"y\":" + std::to_string(i) +
                                                                      "}],\"o\":{\"l\":[]}" +
                                                                      (i % 2 ? ",\"i\":" + std::to_string(i) : "") +
                                                                      "}\n";
                                                             return out;
                                                           }()},
  };
  auto schema = arrow::schema({arrow::field("i", arrow::int64()), arrow::field("s", arrow::utf8()),
                               arrow::field("o", arrow::struct_({arrow::field("l", arrow::list(arrow::int64()))}))});
  for (const auto& c : cases) {
    auto got = read_all([&] { return decode_bytes(buffer(c.text), {}, schema); });
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message();
    // The reference is one arrow JSON read of the whole text with the same schema.
    auto whole = arrow_json_read(c.text, schema).ValueOrDie();
    auto ours = table_of(schema, *got);
    EXPECT_EQ(ours->num_rows(), whole->num_rows()) << c.what;
    // Row count is checked first, so a lost or duplicated block is reported plainly before the
    // full comparison.
    EXPECT_TRUE(ours->Equals(*whole)) << c.what;
  }
}

TEST(NdjsonReader, LinesUpToTheLimitAreRead) {
  std::string text;
  for (int i = 0; i < 100'000; ++i) {
    // Row 500 holds 10 MB. Row 60,000 holds 16,000,000 bytes, just under 16 MiB (16,777,216) even
    // with its field names.
    const std::string s = i == 500 ? std::string(10'000'000, 'x') : i == 60'000 ? std::string(16'000'000, 'y') : "s";
    text += "{\"i\":" + std::to_string(i) + ",\"s\":\"" + s + "\"}\n";
  }
  auto got = read(text);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const auto values = got->column("s");
  ASSERT_EQ(values.size(), 100'000u);
  EXPECT_EQ(values[500].size(), 10'000'000u);
  EXPECT_EQ(values[60'000].size(), 16'000'000u);
  EXPECT_EQ(values[99'999], "s");
}

TEST(NdjsonReader, BatchesHoldAtMostBatchSizeRows) {
  std::string small;
  for (int i = 0; i < 10; ++i) small += "{\"i\":" + std::to_string(i) + "}\n";
  for (const auto& [batch_size, expected] : std::vector<std::pair<std::size_t, std::vector<int64_t>>>{
           {4, {4, 4, 2}}, {10, {10}}, {0, std::vector<int64_t>(10, 1)}}) {
    DecodeOptions options;
    options.batch_size = batch_size;
    auto got = read(small, options);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(sizes(got->batches), expected) << "batch size " << batch_size;
  }

  std::string big;
  const int rows = 200'000;
  for (int i = 0; i < rows; ++i) big += "{\"i\":" + std::to_string(i) + ",\"s\":\"text " + std::to_string(i) + "\"}\n";
  auto got = read(big);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // 200,000 rows with no batch size set must land in batches of at most 8192 rows, none lost.
  expect_rows_in_batches_of_at_most(got->batches, 8192, rows);
  const auto ids = got->column("i");
  // Checks a value deep in the input and the last one, so order across batches is kept.
  EXPECT_EQ(ids[150'001], "150001");
  EXPECT_EQ(ids.back(), std::to_string(rows - 1));
}

TEST(NdjsonReader, FileAndBufferGiveTheSameBatches) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    // The "é" adds a multibyte character inside a nested struct.
    text += "{\"i\":" + std::to_string(i) + ",\"v\":[" + std::to_string(i % 7) + "],\"o\":{\"s\":\"é" +
            std::to_string(i) + "\"}}\n";
  }
  DecodeOptions options;
  options.batch_size = 500;
  // Both decoders get the same options, with 500-row batches, and the helper checks that the file
  // and buffer reads give the same batches.
  read_file_as_buffer(
      dir.write("in.ndjson", text), text, [&](const std::string& path) { return decode_file(path, options); },
      [&](std::shared_ptr<arrow::Buffer> bytes) { return decode_bytes(std::move(bytes), options); }, "file and buffer");
}

TEST(NdjsonReader, PiecesShareOneBufferAndSchemaAcrossThreads) {
  std::string text;
  for (int i = 0; i < 40'000; ++i) {
    text += "{\"i\":" + std::to_string(i) + ",\"s\":\"" + std::to_string(i * 3) + "\"}\n";
  }
  auto bytes = buffer(text);
  // One schema from 1,024 records is shared by all four threads.
  auto schema = infer_schema(bytes, 1024);
  ASSERT_TRUE(schema.ok());
  // Four pieces, each a slice of the one buffer, read at the same time.
  const int64_t quarter = bytes->size() / 4;
  std::vector<int64_t> cuts{0};
  for (int k = 1; k < 4; ++k) {
    const auto* data = reinterpret_cast<const char*>(bytes->data());
    // Each cut is the byte after the first newline at or after k quarters, so every piece starts
    // at a line's start and no line is split.
    cuts.push_back(static_cast<int64_t>(std::string_view(data, bytes->size()).find('\n', k * quarter)) + 1);
  }
  cuts.push_back(bytes->size());
  std::vector<Result<Batches>> results(4, Batches{});
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    // Each thread writes only results[k]; the buffer and schema are only read, shared by all.
    threads.emplace_back([&, k] {
      auto piece = arrow::SliceBuffer(bytes, cuts[k], cuts[k + 1] - cuts[k]);
      results[k] = read_all([&] { return decode_bytes(piece, DecodeOptions{}, *schema); });
    });
  }
  for (auto& thread : threads) thread.join();
  Batches all;
  // Joining the results in piece order must rebuild all 40,000 rows in source order.
  for (auto& result : results) {
    ASSERT_TRUE(result.ok()) << result.error().message();
    all.insert(all.end(), result->begin(), result->end());
  }
  const auto ids = column(*schema, all, "i");
  ASSERT_EQ(ids.size(), 40'000u);
  // Samples every 997th row to check that the ids follow on across piece boundaries.
  for (int i = 0; i < 40'000; i += 997) EXPECT_EQ(ids[i], std::to_string(i));
}

TEST(NdjsonReader, InputsWithoutRecords) {
  // Empty text, blank lines only, and empty objects all give no columns. Each {} still counts as a
  // row, so the last input gives 2 rows.
  for (const std::string text : {"", "\n\n  \n", "{}\n{}\n"}) {
    auto got = read(text);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->schema->num_fields(), 0);
    int64_t rows = 0;
    for (auto size : sizes(got->batches)) rows += size;
    EXPECT_EQ(rows, text.starts_with("{}") ? 2 : 0) << text;
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::ndjson
