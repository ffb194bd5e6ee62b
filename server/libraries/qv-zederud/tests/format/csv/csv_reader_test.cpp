/*
 * Tests the CSV decoder from input text to Arrow batches. Each test builds its text, decodes it
 * with decode_bytes (the whole buffer), decode_bytes_in_blocks (blocks of a fixed small size) or
 * decode_file, drains the stream with read_stream, and compares the columns as lists of text,
 * where a null reads "null". The cases cover type inference and where it stops, each CSV option,
 * quoted and empty fields, error messages and their error kind, the 16 MiB record limit and the
 * 65536-column bound, batch sizes, the order of blocks parsed in parallel, and a file against the
 * same bytes in memory.
 */
#include "ruzezivadev2/format/csv/reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <arrow/array.h>

#include "format/format_support.h"

namespace qv_zederud::ruzezivadev2::format::csv {
namespace {

using namespace format_support;

// Starts from the default options and applies one change, so each case states only what it alters.
DecodeOptions with(const std::function<void(DecodeOptions&)>& change) {
  DecodeOptions options;
  change(options);
  return options;
}

// A null schema leaves the column names and types to inference.
Result<Read> read(const std::string& text, const DecodeOptions& options = {},
                  std::shared_ptr<arrow::Schema> schema = nullptr) {
  return read_stream([&] { return decode_bytes(buffer(text), options, std::move(schema)); });
}

// "+01:00" on 04:05:06 is shifted to 03:05:06Z in a UTC timestamp, "2e3" reads as 2000, and a
// column whose fields are all empty is read as text with every value null.
TEST(CsvReader, InfersColumnTypesFromTheRecords) {
  auto got = read(
      "id,price,name,flag,day,at,at_utc,empty\n"
      "1,1.5,alpha,true,2024-01-02,2024-01-02 03:04:05,2024-01-02T03:04:05Z,\n"
      "2,,\"b,eta\",false,2024-02-03,2024-02-03 04:05:06,2024-02-03T04:05:06+01:00,\n"
      "-3,2e3,,,,,,\n");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->schema->ToString(),
            "id: int64\nprice: double\nname: string\nflag: bool\nday: date32[day]\nat: timestamp[s]\n"
            "at_utc: timestamp[s, tz=UTC]\nempty: string");
  EXPECT_EQ(got->column("id"), (Values{"1", "2", "-3"}));
  EXPECT_EQ(got->column("price"), (Values{"1.5", "null", "2000"}));
  EXPECT_EQ(got->column("name"), (Values{"alpha", "b,eta", "null"}));
  EXPECT_EQ(got->column("flag"), (Values{"true", "false", "null"}));
  EXPECT_EQ(got->column("at_utc"), (Values{"2024-01-02 03:04:05Z", "2024-02-03 03:05:06Z", "null"}));
  EXPECT_EQ(got->column("empty"), (Values{"null", "null", "null"}));
}

TEST(CsvReader, OptionsShapeTheValues) {
  struct Case {
    const char* what;
    std::function<void(DecodeOptions&)> change;
    std::string input;
    std::string column;
    Values values;
  };
  const auto none = [](DecodeOptions&) {};
  // Worked example: with decimal_comma and ";" as the delimiter, "1,5" reads as 1.5, and the
  // quoted "-2,25" as -2.25.
  const Case cases[] = {
      {"decimal commas become numbers",
       [](DecodeOptions& o) {
         o.csv.decimal_comma = true;
         o.csv.delimiter = ";";
       },
       "a;b\n1,5;x\n\"-2,25\";y\n",
       "a",
       {"1.5", "-2.25"}},
      {"null texts in every column",
       [](DecodeOptions& o) {
         o.csv.null_values = std::vector<std::string>{"NA", ""};
       },
       "a,b\n1,NA\nNA,\n3,x\n",
       "b",
       {"null", "null", "x"}},
      {"null texts in a number column",
       [](DecodeOptions& o) {
         o.csv.null_values = std::vector<std::string>{"NA", ""};
       },
       "a,b\n1,NA\nNA,\n3,x\n",
       "a",
       {"1", "null", "3"}},
      {"a null text matches only itself",
       [](DecodeOptions& o) { o.csv.null_values = std::vector<std::string>{"N.A"}; },
       "a,b\nN.A,1\nNxA,2\n,3\n",
       "a",
       {"null", "NxA", ""}},
      {"by default only empty fields are null",
       none,
       "a,b\nNA,1\n,2\nnull,3\n\"\",4\n",
       "a",
       {"NA", "null", "null", ""}},
      {"by default NaN is a number", none, "a\n1.5\nNaN\n", "a", {"1.5", "nan"}},
      {"skipped lines end with CR LF",
       [](DecodeOptions& o) { o.csv.skip_rows = 2; },
       "title\r\nsub,title\r\na,b\r\n1,2\r\n",
       "a",
       {"1"}},
      {"skipped lines end with a lone CR",
       [](DecodeOptions& o) { o.csv.skip_rows = 1; },
       "junk\ra,b\r1,2\r3,4\r",
       "a",
       {"1", "3"}},
      {"a byte order mark before the first value",
       [](DecodeOptions& o) { o.csv.has_header = false; },
       "\xEF\xBB\xBF"
       "1,x\n2,y\n",
       "column_1",
       {"1", "2"}},
      {"a byte order mark before a comment line",
       [](DecodeOptions& o) { o.csv.comment_prefix = "#"; },
       "\xEF\xBB\xBF"
       "#about\na\n1\n",
       "a",
       {"1"}},
      {"a byte order mark before skipped lines",
       [](DecodeOptions& o) { o.csv.skip_rows = 1; },
       "\xEF\xBB\xBF"
       "junk\na\n1\n",
       "a",
       {"1"}},
      {"empty lines before the header", none, "\n\r\n\r\na,b\n1,2\n", "a", {"1"}},
      {"data rows skipped after the header",
       [](DecodeOptions& o) { o.csv.skip_rows_after_header = 1; },
       "a\n1\n2\n3\n",
       "a",
       {"2", "3"}},
      {"without header columns are numbered",
       [](DecodeOptions& o) { o.csv.has_header = false; },
       "1,x\n2,y\n",
       "column_2",
       {"x", "y"}},
      {"ragged rows truncated and padded",
       [](DecodeOptions& o) { o.csv.truncate_ragged_lines = true; },
       "a,b,c\n1,2,3,4,5\n6,7\n",
       "c",
       {"3", "null"}},
      {"comment lines",
       [](DecodeOptions& o) { o.csv.comment_prefix = "#"; },
       "# about\na\n1\n#2\n3\n",
       "a",
       {"1", "3"}},
      {"quoted delimiters and line breaks", none, "a,b\n\"x,y\",1\n\"p\r\nq\",2\n", "a", {"x,y", "p\r\nq"}},
      {"other delimiter and quote",
       [](DecodeOptions& o) {
         o.csv.delimiter = "\t";
         o.csv.quote_char = "'";
       },
       "a\tb\n'x\ty'\t1\n",
       "a",
       {"x\ty"}},
      {"NUL bytes are data", none, std::string("a,b\nx\0y,1\n", 10), "a", {std::string("x\0y", 3)}},
  };
  for (const auto& c : cases) {
    auto got = read(c.input, with(c.change));
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message();
    EXPECT_EQ(got->column(c.column), c.values) << c.what;
    // The same case is read again in blocks of 1 to 17 bytes, so the block edges fall inside
    // quotes, CR LF pairs, the byte order mark and multi-byte values.
    for (std::size_t size = 1; size <= 17; ++size) {
      auto small =
          read_stream([&] { return decode_bytes_in_blocks(buffer(c.input), with(c.change), ReadBlocks::all(size)); });
      ASSERT_TRUE(small.ok()) << c.what << " (blocks of " << size << "): " << small.error().message();
      EXPECT_EQ(small->column(c.column), c.values) << c.what << " (blocks of " << size << ")";
    }
  }
}

// Each case runs with truncate_ragged_lines off and on (reported as the record pass), and both as
// a whole buffer and in blocks of 1 to 5 bytes.
TEST(CsvReader, QuotedEmptyFieldsAreEmptyTextNullsElsewhere) {
  // An unquoted empty field is null when '' is a null text (as by default);
  // `""` is the empty text in a text column and null in any other; a quoted
  // null text is text in a text column.
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> null_values;
    std::string input;
    std::string schema;
    Values t, n;
  };
  // With "NULL" as the only null text, an unquoted empty field stays "" in the text column, and a
  // quoted "NULL" stays text there but is null in the number column. In the last case, "" is
  // neither null nor a number, so n is inferred as text.
  const Case cases[] = {
      {"no null texts",
       std::nullopt,
       "t,n\n\"\",1\n,\"\"\nx,\n\"\",\"7\"\n",
       "t: string\nn: int64",
       {"", "null", "x", ""},
       {"1", "null", "null", "7"}},
      {"the empty text",
       std::vector<std::string>{""},
       "t,n\n\"\",1\n,\"\"\nx,\n\"\",\"7\"\n",
       "t: string\nn: int64",
       {"", "null", "x", ""},
       {"1", "null", "null", "7"}},
      {"another text",
       std::vector<std::string>{"NULL"},
       "t,n\n\"\",1\n,\"\"\nNULL,NULL\n\"NULL\",\"NULL\"\n",
       "t: string\nn: int64",
       {"", "", "null", "NULL"},
       {"1", "null", "null", "null"}},
      {"another text, an empty field in a number column",
       std::vector<std::string>{"NULL"},
       "t,n\n\"\",1\nx,\n",
       "t: string\nn: string",
       {"", "x"},
       {"1", ""}},
  };
  for (const auto& c : cases) {
    for (const bool record_pass : {false, true}) {
      for (std::size_t size = 0; size <= 5; ++size) {
        const auto options = with([&](DecodeOptions& o) {
          o.csv.null_values = c.null_values;
          o.csv.truncate_ragged_lines = record_pass;
        });
        auto got = read_stream([&] {
          return size == 0 ? decode_bytes(buffer(c.input), options)
                           : decode_bytes_in_blocks(buffer(c.input), options, ReadBlocks::all(size));
        });
        const std::string what = std::string(c.what) + (record_pass ? ", record pass" : "") + ", blocks of " +
                                 (size == 0 ? "a run" : std::to_string(size));
        ASSERT_TRUE(got.ok()) << what << ": " << got.error().message();
        EXPECT_EQ(got->schema->ToString(), c.schema) << what;
        EXPECT_EQ(got->column("t"), c.t) << what;
        EXPECT_EQ(got->column("n"), c.n) << what;
      }
    }
  }
}

// "a,a," gives the columns a, a and an empty name; each keeps its own values, so the second "a"
// holds "x", not the first's 1.
TEST(CsvReader, RepeatedHeaderNamesKeepTheirOwnColumns) {
  auto got = read("a,a,\n1,x,2.5\n");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->schema->ToString(), "a: int64\na: string\n: double");
  ASSERT_EQ(got->batches.size(), 1u);
  EXPECT_EQ(got->batches[0]->column(1)->ToString(), "[\n  \"x\"\n]");
}

// `count` fields "c1,c2,..." and a line feed.
std::string wide_record(std::size_t count) {
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) out += (i == 1 ? "c" : ",c") + std::to_string(i);
  return out + "\n";
}

TEST(CsvReader, BadInputFailsWithAClearError) {
  struct Case {
    const char* what;
    std::function<void(DecodeOptions&)> change;
    std::string input;
    std::string message;
  };
  const auto none = [](DecodeOptions&) {};
  const auto record_pass = [](DecodeOptions& o) { o.csv.truncate_ragged_lines = true; };
  const auto infer_one = [](DecodeOptions& o) { o.infer_records = 1; };
  // Errors found among the inferred records, or behind the record pass, name the line; the ones
  // found after the inferred records in the default path do not.
  const Case cases[] = {
      {"a row wider than the header", none, "a,b\n1,2\n1,2,3\n", "Expected 2 columns, got 3: 1,2,3"},
      {"a quote left open among the inferred records", none, "a,b\n1,\"open\n2,3\n",
       "arrow error: CSV parse error: the quoted field opened on line 2 is not closed"},
      {"a quote left open after them", infer_one, "a,b\n1,2\n3,\"open\n4,5\n",
       "arrow error: CSV parse error: a quoted field is not closed at the end of the input"},
      {"a quote left open behind the record pass", record_pass, "a,b\n1,2\n3,\"open\n2,3\n",
       "arrow error: CSV parse error: the quoted field opened on line 3 is not closed"},
      {"a quote left open after the first block", infer_one,
       "a,b\n1,2\n" + std::string(20'000'000, '\n') + "1,\"open\n", "a quoted field is not closed"},
      {"invalid UTF-8 among the inferred records", none, "a,b\nok,1\n\xff\xfe,2\n", "invalid UTF8"},
      {"invalid UTF-8 after them", infer_one, "a,b\nok,1\n\xff\xfe,2\n", "invalid UTF8"},
      {"a value that does not fit the inferred type", infer_one, "a\n1\nx\n", "conversion error to int64"},
      {"an empty field in a number column when '' is no null text",
       [](DecodeOptions& o) {
         o.infer_records = 1;
         o.csv.null_values = std::vector<std::string>{"NULL"};
       },
       "a,b\n1,x\n\"\",y\n,z\n", "CSV conversion error to int64: invalid value ''"},
      {"one line of 20 MB", none, "a\n" + std::string(20'000'000, 'x') + "\n",
       "arrow error: CSV parse error: the record on line 2 is longer than 16 MiB"},
      {"one line of 40 MB after the inferred records", infer_one, "a\n1\n" + std::string(40'000'000, '7') + "\n",
       "arrow error: CSV parse error: a record is longer than 16 MiB"},
      {"one line of 20 MB behind the record pass", record_pass, "a\n1\n" + std::string(20'000'000, '7') + "\n",
       "the record on line 3 is longer than 16 MiB"},
      {"a header of more columns than the bound", none, wide_record(65'537) + "1\n",
       "arrow error: CSV parse error: a record has 65537 fields, more than the 65536 columns a CSV source may have"},
      {"a wide record among the inferred ones", none, "a\n1\n" + wide_record(100'000),
       "a record has 100000 fields, more than the 65536 columns"},
  };
  // Every bad input must fail with the Arrow kind of error and a message that contains the case's
  // text.
  for (const auto& c : cases) {
    auto got = read(c.input, with(c.change));
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_TRUE(got.error().as<TransporterError::Arrow>()) << c.what << ": " << got.error().debug();
    EXPECT_NE(got.error().message().find(c.message), std::string::npos)
        << c.what << ": " << got.error().message().substr(0, 300);
  }
}

TEST(CsvReader, ColumnsUpToTheBoundAreRead) {
  // Exactly 65536 columns are accepted; the second record is the only data row, so column c65536
  // holds "c65536".
  auto got = read(wide_record(65'536) + wide_record(65'536));
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->schema->num_fields(), 65'536);
  EXPECT_EQ(got->column("c65536"), (Values{"c65536"}));
}

TEST(CsvReader, RecordsUpToTheLimitAreRead) {
  // Records far larger than Arrow's blocks, quoted line breaks and doubled
  // quotes among them, between many short ones.
  const std::string big(5'000'000, 'b');
  std::string quoted = "\"";
  // Every third line (i % 3 == 0) carries two doubled quotes, and every line ends in LF or CR LF
  // inside the quoted field.
  for (int i = 0; i < 200'000; ++i) quoted += i % 3 ? "line\n" : "say \"\"x\"\"\r\n";
  quoted += "\"";
  std::string text = "n,text\n";
  for (int i = 0; i < 300'000; ++i) {
    text += std::to_string(i) + ",";
    // Rows 1000, 200000 and 250000 hold the long fields: 5 MB, the quoted field with 200000 line
    // breaks, and 16,000,000 bytes, just under 16 MiB (16,777,216).
    text += i == 1000 ? big : i == 200'000 ? quoted : i == 250'000 ? std::string(16'000'000, 'c') : "short";
    text += "\n";
  }
  auto got = read(text);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const auto values = got->column("text");
  ASSERT_EQ(values.size(), 300'000u);
  EXPECT_EQ(values[999], "short");
  EXPECT_EQ(values[1000].size(), big.size());
  // Lines with i % 3 == 0 number 66667 among the 200000, and each loses 2 bytes when its doubled
  // quotes collapse, 133334 in all. 200000 / 3 * 2 truncates to 133332, so the final 2 covers the
  // last such line; the first 2 removes the outer quotes.
  EXPECT_EQ(values[200'000].size(), quoted.size() - 2 - 200'000 / 3 * 2 - 2);
  EXPECT_EQ(values[200'000].substr(0, 14), "say \"x\"\r\nline\n");
  EXPECT_EQ(values[250'000].size(), 16'000'000u);
  EXPECT_EQ(values[299'999], "short");
}

TEST(CsvReader, BatchesHoldAtMostBatchSizeRows) {
  std::string text = "id,name\n";
  for (int i = 0; i < 10; ++i) text += std::to_string(i) + ",n" + std::to_string(i) + "\n";
  for (const auto& [batch_size, expected] : std::vector<std::pair<std::size_t, std::vector<int64_t>>>{
           {3, {3, 3, 3, 1}}, {10, {10}}, {1000, {10}}, {0, std::vector<int64_t>(10, 1)}}) {
    auto got = read(text, with([&](DecodeOptions& o) { o.batch_size = batch_size; }));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(sizes(got->batches), expected) << "batch size " << batch_size;
  }

  // Many of Arrow's blocks, cut to the batch size and kept in order.
  std::string big = "id,text\n";
  const int rows = 300'000;
  for (int i = 0; i < rows; ++i) big += std::to_string(i) + ",some words " + std::to_string(i % 977) + "\n";
  auto got = read(big, with([](DecodeOptions& o) { o.batch_size = 8192; }));
  ASSERT_TRUE(got.ok()) << got.error().message();
  expect_rows_in_batches_of_at_most(got->batches, 8192, rows);
  const auto ids = got->column("id");
  EXPECT_EQ(ids.front(), "0");
  EXPECT_EQ(ids[123'456], "123456");
  EXPECT_EQ(ids.back(), std::to_string(rows - 1));
}

TEST(CsvReader, FileAndBufferGiveTheSameBatches) {
  TempDir dir;
  std::string text = "# exported\nid;amount;label\n";
  for (int i = 0; i < 5000; ++i) {
    // The amount is written as "i,i%100", a decimal comma under ";" delimiters; the label is
    // quoted because it holds ";".
    text += std::to_string(i) + ";" + std::to_string(i) + "," + std::to_string(i % 100) + ";\"l;" + std::to_string(i) +
            "\"\n";
  }
  const auto options = with([](DecodeOptions& o) {
    o.csv.delimiter = ";";
    o.csv.decimal_comma = true;
    o.csv.comment_prefix = "#";
    o.batch_size = 700;
    o.infer_records = 10;
  });
  const Batches batches = read_file_as_buffer(
      dir.write("in.csv", text), text, [&](const std::string& path) { return decode_file(path, options); },
      [&](std::shared_ptr<arrow::Buffer> bytes) { return decode_bytes(std::move(bytes), options); }, "file and buffer");
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(batches.front()->schema()->ToString(), "id: int64\namount: double\nlabel: string");
}

TEST(CsvReader, OptionsAreCheckedBeforeTheFileIsOpened) {
  // "é" takes two bytes in UTF-8 and is rejected as a delimiter before the path is opened, so a
  // missing file still gives InvalidCsvOptions rather than an I/O error.
  const auto bad = with([](DecodeOptions& o) { o.csv.delimiter = "é"; });
  auto got = decode_file("/no/such/file.csv", bad);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().as<TransporterError::InvalidCsvOptions>()) << got.error().debug();

  // With valid options, the same missing path gives an Io error of kind NotFound.
  auto missing = decode_file("/no/such/file.csv", DecodeOptions{});
  ASSERT_FALSE(missing.ok());
  ASSERT_TRUE(missing.error().as<TransporterError::Io>()) << missing.error().debug();
  EXPECT_EQ(missing.error().as<TransporterError::Io>()->error.kind, IoKind::NotFound);
}

TEST(CsvReader, AGivenSchemaIsUsedAsItIs) {
  // The records alone would make two int64 columns named a and b.
  auto schema = arrow::schema({arrow::field("x", arrow::utf8()), arrow::field("y", arrow::float64())});
  // The header line is still consumed, so x holds "1" and "3", not "a".
  auto got = read("a,b\n1,2\n3,4\n", {}, schema);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(got->schema->Equals(*schema));
  ASSERT_EQ(got->batches.size(), 1u);
  EXPECT_TRUE(got->batches[0]->schema()->Equals(*schema));
  EXPECT_EQ(got->column("x"), (Values{"1", "3"}));
  EXPECT_EQ(got->column("y"), (Values{"2", "4"}));
}

TEST(CsvReader, InferenceStopsAfterInferRecords) {
  // Only the first two records are looked at: b has no value there, so it is
  // text, and the later value of b is read as text.
  auto got = read("a,b\n1,\n2,\n3,4.5\n", with([](DecodeOptions& o) { o.infer_records = 2; }));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->schema->ToString(), "a: int64\nb: string");
  EXPECT_EQ(got->column("b"), (Values{"null", "null", "4.5"}));

  // Looking at all three makes b a number.
  auto all = read("a,b\n1,\n2,\n3,4.5\n");
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(all->schema->ToString(), "a: int64\nb: double");
}

TEST(CsvReader, InputsWithoutRecords) {
  struct Case {
    const char* what;
    std::function<void(DecodeOptions&)> change;
    std::string input;
    std::string schema;
  };
  // An empty input or one of blank lines has no columns; a header alone gives text columns;
  // skipping past the end leaves no columns either. No case yields any batch.
  const Case cases[] = {
      {"empty", [](DecodeOptions&) {}, "", ""},
      {"blank lines", [](DecodeOptions&) {}, "\n\r\n\n", ""},
      {"header only", [](DecodeOptions&) {}, "a,b\n", "a: string\nb: string"},
      {"everything skipped", [](DecodeOptions& o) { o.csv.skip_rows = 10; }, "a,b\n1,2\n", ""},
  };
  for (const auto& c : cases) {
    auto got = read(c.input, with(c.change));
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message();
    EXPECT_EQ(got->schema->ToString(), c.schema) << c.what;
    EXPECT_TRUE(got->batches.empty()) << c.what;
  }
}

TEST(CsvReader, BlocksParsedInParallelComeOutInInputOrder) {
  // About 3 MiB of records of two bytes: each block holds more records than
  // Arrow's parser takes at once.
  constexpr int64_t kRows = 1'500'000;
  // Each record is one digit and a line feed, the digit being the row number modulo 7, so any
  // reordering of blocks shows as a wrong digit.
  std::string text = "n\n";
  for (int64_t i = 0; i < kRows; ++i) {
    text += static_cast<char>('0' + i % 7);
    text += '\n';
  }
  auto got = read(text, with([](DecodeOptions& o) { o.batch_size = 100'000; }));
  ASSERT_TRUE(got.ok()) << got.error().message();
  int64_t row = 0;
  for (const auto& batch : got->batches) {
    EXPECT_LE(batch->num_rows(), 100'000);
    const auto& values = static_cast<const arrow::Int64Array&>(*batch->column(0));
    for (int64_t i = 0; i < values.length(); ++i, ++row) {
      // FAIL returns from the test at the first out-of-place row instead of logging up to 1.5
      // million failures.
      if (values.Value(i) != row % 7) FAIL() << "row " << row << " holds " << values.Value(i);
    }
  }
  EXPECT_EQ(row, kRows);
}

TEST(CsvReader, AFailingBlockComesAfterTheBlocksBeforeIt) {
  // A bad value at the end of about 4 MiB of good records: every block before
  // the failing one is handed out first, however soon the failure is found.
  constexpr int64_t kGood = 500'000;
  std::string text = "n\n";
  // Each record, 1000000 + i and a line feed, takes 8 bytes, so 500000 records make about 4 MB
  // before the bad "x".
  for (int64_t i = 0; i < kGood; ++i) text += std::to_string(1'000'000 + i) + "\n";
  text += "x\n";
  auto stream = decode_bytes(buffer(text), with([](DecodeOptions& o) { o.infer_records = 10; }));
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  int64_t rows = 0;
  Result<std::shared_ptr<arrow::RecordBatch>> batch = stream->batches->next();
  for (; batch.ok() && *batch; batch = stream->batches->next()) rows += (*batch)->num_rows();
  ASSERT_FALSE(batch.ok()) << "no failure after " << rows << " rows";
  EXPECT_NE(batch.error().message().find("conversion error to int64"), std::string::npos) << batch.error().message();
  // A 1 MiB block of 8-byte records holds about 131072 rows, under the 150000 allowed as lost with
  // the failing block.
  EXPECT_GE(rows, kGood - 150'000);  // at most one block of 1 MiB is lost with the bad record
  // After a failure the stream keeps returning the same error on every later call.
  auto again = stream->batches->next();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), batch.error().message());

  // A stream dropped after its first batch stops reading at once.
  auto dropped = decode_bytes(buffer(text), with([](DecodeOptions& o) { o.infer_records = 10; }));
  ASSERT_TRUE(dropped.ok());
  ASSERT_TRUE(dropped->batches->next().ok());
  dropped->batches.reset();
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::csv
