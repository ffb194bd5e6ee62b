/*
 * Tests for the CSV preparation step: `ResolvedCsv::try_new` checks and resolves `CsvOptions`,
 * `wrap` puts a byte filter over an input stream, and `is_decimal_comma_number` and `RecordReader`
 * are exercised alone. The helpers build an in-memory stream, wrap it with the resolved options
 * and read everything back, so each filter case is a plain input-to-output string comparison.
 * Filter cases are repeated with different read sizes and block settings, so the output must not
 * depend on where reads split the input.
 */
#include "ruzezivadev2/format/csv/csvprep.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/io/memory.h>

namespace qv_zederud::ruzezivadev2::format::csv {
namespace {

// Moves the text into an Arrow buffer and reads it through an in-memory `BufferReader`, so no file
// is involved.
std::shared_ptr<arrow::io::InputStream> stream_of(std::string text) {
  return std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(std::move(text)));
}

// Everything the filtered stream yields, read `chunk` bytes at a time, or
// "error: " and the read error.
std::string drain(arrow::io::InputStream& in, int64_t chunk = 4096) {
  std::string out;
  for (;;) {
    // A fresh zero-filled block on each pass; only the first `*got` bytes are appended, so a short
    // read adds no stale bytes.
    std::string block(static_cast<std::size_t>(chunk), '\0');
    auto got = in.Read(chunk, block.data());
    if (!got.ok()) return "error: " + got.status().message();
    // A read of zero bytes is end of stream, and only then is the collected text returned.
    if (*got == 0) return out;
    out.append(block, 0, static_cast<std::size_t>(*got));
  }
}

// Collapses an options failure, a read failure or the filtered text into one string, so a test
// compares a single value.
std::string filtered(const format::CsvOptions& options, std::string input, int64_t chunk = 4096,
                     const ReadBlocks& blocks = {}) {
  auto csv = ResolvedCsv::try_new(options);
  if (!csv.ok()) return "options: " + csv.error().message();
  // The block setting is put on the resolved options before `wrap`, so it reaches the filter that
  // `wrap` builds.
  csv->blocks = blocks;
  return drain(*csv->wrap(stream_of(std::move(input))), chunk);
}

// Starts from default options and applies one change, so each case states only what differs from
// the defaults.
format::CsvOptions with(const std::function<void(format::CsvOptions&)>& change) {
  format::CsvOptions options;
  change(options);
  return options;
}

// Cases with two bad fields fix the order of the checks: the delimiter is checked before the
// quote, and the comment before the decimal comma. An empty message means the options must be
// accepted.
TEST(CsvprepOptions, ChecksInOrderWithTheirMessages) {
  struct Case {
    const char* what;
    std::function<void(format::CsvOptions&)> change;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"non-ASCII delimiter", [](format::CsvOptions& o) { o.delimiter = "é"; },
       "invalid csv options: delimiter must be a single ASCII character, got 'é'"},
      {"delimiter checked before quote",
       [](format::CsvOptions& o) {
         o.delimiter = "é";
         o.quote_char = "«";
       },
       "invalid csv options: delimiter must be a single ASCII character, got 'é'"},
      {"non-ASCII quote", [](format::CsvOptions& o) { o.quote_char = "«"; },
       "invalid csv options: quote_char must be a single ASCII character, got '«'"},
      {"two-character comment", [](format::CsvOptions& o) { o.comment_prefix = "//"; },
       "invalid csv options: comment_prefix must be a single ASCII character, got '//'"},
      {"non-ASCII comment", [](format::CsvOptions& o) { o.comment_prefix = "§"; },
       "invalid csv options: comment_prefix must be a single ASCII character, got '§'"},
      {"comment checked before decimal comma",
       [](format::CsvOptions& o) {
         o.comment_prefix = "##";
         o.decimal_comma = true;
       },
       "invalid csv options: comment_prefix must be a single ASCII character, got '##'"},
      {"decimal comma with the comma delimiter", [](format::CsvOptions& o) { o.decimal_comma = true; },
       "invalid csv options: decimal_comma requires a delimiter other than ','"},
      {"decimal comma with ';'",
       [](format::CsvOptions& o) {
         o.decimal_comma = true;
         o.delimiter = ";";
       },
       ""},
      {"empty comment means none", [](format::CsvOptions& o) { o.comment_prefix = ""; }, ""},
      {"tab delimiter", [](format::CsvOptions& o) { o.delimiter = "\t"; }, ""},
      {"empty null list means none", [](format::CsvOptions& o) { o.null_values = std::vector<std::string>{}; }, ""},
  };
  for (const auto& c : cases) {
    auto csv = ResolvedCsv::try_new(with(c.change));
    if (c.message.empty()) {
      EXPECT_TRUE(csv.ok()) << c.what << ": " << csv.error().message();
    } else {
      ASSERT_FALSE(csv.ok()) << c.what;
      // The failure must have the `InvalidCsvOptions` kind, not merely matching text.
      EXPECT_TRUE(csv.error().as<TransporterError::InvalidCsvOptions>()) << c.what;
      EXPECT_EQ(csv.error().message(), c.message) << c.what;
    }
  }
}

// String options resolve to single characters. With `has_header` false, Arrow must generate column
// names. With no `null_values`, there is no null pattern, and Arrow's null list is just the empty
// string.
TEST(CsvprepOptions, ResolvedValues) {
  auto csv = ResolvedCsv::try_new(with([](format::CsvOptions& o) {
    o.delimiter = ";";
    o.quote_char = "'";
    o.comment_prefix = "#";
    o.has_header = false;
    o.skip_rows = 3;
    o.skip_rows_after_header = 2;
  }));
  ASSERT_TRUE(csv.ok());
  EXPECT_EQ(csv->delimiter, ';');
  EXPECT_EQ(csv->quote, '\'');
  EXPECT_EQ(csv->comment, '#');
  EXPECT_FALSE(csv->has_header);
  EXPECT_EQ(csv->skip_rows, 3u);
  EXPECT_EQ(csv->skip_rows_after_header, 2u);
  EXPECT_FALSE(csv->null_pattern);

  const auto format = csv->arrow_format();
  EXPECT_EQ(format.parse.delimiter, ';');
  EXPECT_EQ(format.parse.quote_char, '\'');
  EXPECT_TRUE(format.read.autogenerate_column_names);
  EXPECT_EQ(format.convert.null_values, std::vector<std::string>{""});
}

// Each null text must match a whole field literally. "N.A" matches but "NxA" does not, so the dot
// is not a wildcard. "NA " and "NANA" fail, so a partial match is not enough.
TEST(CsvprepOptions, NullPatternMatchesEachTextLiterally) {
  auto csv = ResolvedCsv::try_new(with(
      [](format::CsvOptions& o) { o.null_values = std::vector<std::string>{"NA", "", "N.A", "(x)*", "a|b", "\\"}; }));
  ASSERT_TRUE(csv.ok());
  ASSERT_TRUE(csv->null_pattern);
  const std::pair<const char*, bool> fields[] = {
      {"NA", true}, {"", true},   {"N.A", true}, {"NxA", false}, {"(x)*", true}, {"xxx", false},  {"a|b", true},
      {"a", false}, {"b", false}, {"\\", true},  {"NA ", false}, {" NA", false}, {"NANA", false}, {"NA\n", false},
  };
  for (const auto& [field, null] : fields) {
    EXPECT_EQ(csv->null_pattern->matches(field), null) << '"' << field << '"';
  }
  // Arrow gets the null texts in the order given, including the empty one.
  EXPECT_EQ(csv->arrow_format().convert.null_values, (std::vector<std::string>{"NA", "", "N.A", "(x)*", "a|b", "\\"}));
}

// A match needs at least one digit on each side of a single comma. A sign and an exponent with
// digits are optional. Thousands dots, a missing side, spaces, doubled signs and non-ASCII digits
// are refused, and so is "12", which has no comma.
TEST(CsvprepNumbers, DecimalCommaShape) {
  for (const char* yes : {"1,5", "-12,75", "+0,0", "3,0e-4", "3,0E+12", "10,25e3"}) {
    EXPECT_TRUE(is_decimal_comma_number(yes)) << yes;
  }
  for (const char* no : {"1.234,5", ",5", "1,", "12", "1,5e", "1,5e+", "a1,5", "1,5 ", "1,,5", "--1,5", "١,٥", ""}) {
    EXPECT_FALSE(is_decimal_comma_number(no)) << no;
  }
}

TEST(CsvprepFilters, RewriteTheInput) {
  struct Case {
    const char* what;
    std::function<void(format::CsvOptions&)> change;
    std::string input;
    std::string output;
  };
  // Skip rows counts raw line ends and ignores quotes, so skipping one line of "\"x\ny\",1" leaves
  // `y",1`. Only the record pass (truncation or decimal commas) turns line ends into LF and drops
  // empty lines. In the decimal case, the header "h1,5" is untouched and the quoted "1,5" becomes
  // the unquoted 1.5.
  const Case cases[] = {
      {"no options: unchanged", [](format::CsvOptions&) {}, "a,b\r\n\"x\ny\",2\n", "a,b\r\n\"x\ny\",2\n"},
      {"skip rows drops CR LF lines whole", [](format::CsvOptions& o) { o.skip_rows = 2; },
       "junk\r\nmore junk\r\na,b\r\n1,2\r\n", "a,b\r\n1,2\r\n"},
      {"skip rows past the end leaves nothing", [](format::CsvOptions& o) { o.skip_rows = 5; }, "a\nb\nc", ""},
      {"skip rows counts a quoted line feed", [](format::CsvOptions& o) { o.skip_rows = 1; }, "\"x\ny\",1\nz,2\n",
       "y\",1\nz,2\n"},
      {"skip rows counts lone CRs", [](format::CsvOptions& o) { o.skip_rows = 1; }, "junk\ra,b\r1,2\r3,4\r",
       "a,b\r1,2\r3,4\r"},
      {"skip rows counts LF, CR LF and CR alike", [](format::CsvOptions& o) { o.skip_rows = 3; }, "a\rb\r\nc\nd\r\ne\n",
       "d\r\ne\n"},
      {"skip rows counts empty lines", [](format::CsvOptions& o) { o.skip_rows = 3; }, "\r\r\n\nx\n", "x\n"},
      {"the last skipped line ends with CR LF", [](format::CsvOptions& o) { o.skip_rows = 1; }, "junk\r\n\na\n",
       "\na\n"},
      {"first data row dropped after the header", [](format::CsvOptions& o) { o.skip_rows_after_header = 1; },
       "a,b\n1,2\n3,4\n", "a,b\n3,4\n"},
      {"without header the first record is dropped",
       [](format::CsvOptions& o) {
         o.has_header = false;
         o.skip_rows_after_header = 1;
       },
       "1,2\n3,4\n", "3,4\n"},
      {"ragged rows cut to the header's width", [](format::CsvOptions& o) { o.truncate_ragged_lines = true; },
       "a,b,c\n1,2,3,4,5\n1,2\n", "a,b,c\n1,2,3\n1,2\n"},
      {"without header the first data row sets the width",
       [](format::CsvOptions& o) {
         o.has_header = false;
         o.truncate_ragged_lines = true;
       },
       "1,2\n3,4,5\n", "1,2\n3,4\n"},
      {"ragged rows kept whole without truncation",
       [](format::CsvOptions& o) {
         // Decimal commas alone do not cut ragged rows; only `truncate_ragged_lines` does.
         o.decimal_comma = true;
         o.delimiter = ";";
       },
       "a;b;c\n1;2;3;4;5\n", "a;b;c\n1;2;3;4;5\n"},
      {"decimal commas",
       [](format::CsvOptions& o) {
         o.decimal_comma = true;
         o.delimiter = ";";
       },
       "h1,5;b\n1,5;-12,75;3,0e-4;1.234,5;,5;1,;12;\"1,5\";x\n", "h1,5;b\n1.5;-12.75;3.0e-4;1.234,5;,5;1,;12;1.5;x\n"},
      {"quoted fields keep their value", [](format::CsvOptions& o) { o.truncate_ragged_lines = true; },
       "a,b\n\"a,b\",\"say \"\"hi\"\"\"\n\"x\ny\",z\n", "a,b\n\"a,b\",\"say \"\"hi\"\"\"\n\"x\ny\",z\n"},
      {"quoted fields stay quoted", [](format::CsvOptions& o) { o.truncate_ragged_lines = true; },
       "a,b\n\"plain\",\"ab\"c\n\"\",\n", "a,b\n\"plain\",\"abc\"\n\"\",\n"},
      {"line ends become LF, empty lines go", [](format::CsvOptions& o) { o.truncate_ragged_lines = true; },
       "a,b\r\n\r\n1,2\r3,4\r\n\n", "a,b\n1,2\n3,4\n"},
      {"a closing quote before the delimiter", [](format::CsvOptions& o) { o.truncate_ragged_lines = true; },
       "a,b,c\n\"x\",1,\"y\"\r\"z\"\"\",22\r", "a,b,c\n\"x\",1,\"y\"\n\"z\"\"\",22\n"},
      {"comment lines end at CR", [](format::CsvOptions& o) { o.comment_prefix = "#"; }, "#a\rb\r#c\r\nd\r", "b\nd\n"},
      {"one empty field stays a record", [](format::CsvOptions& o) { o.truncate_ragged_lines = true; }, "a\n\"\"\nx\n",
       "a\n\"\"\nx\n"},
      {"comment lines dropped", [](format::CsvOptions& o) { o.comment_prefix = "#"; },
       "# note\na,b\n#1,2\n\"#3\",4\n5,#6\n", "a,b\n\"#3\",4\n5,#6\n"},
      {"skip rows before the record pass",
       [](format::CsvOptions& o) {
         // Skip rows runs first, so "title" is dropped before "a,b" is taken as the header and
         // "1,2" as the first data row.
         o.skip_rows = 1;
         o.skip_rows_after_header = 1;
       },
       "title\na,b\n1,2\n3,4\n", "a,b\n3,4\n"},
      {"unterminated quote", [](format::CsvOptions& o) { o.truncate_ragged_lines = true; }, "a,b\n1,2\n3,\"open\n4,5\n",
       "error: CSV parse error: the quoted field opened on line 3 is not closed"},
  };
  // Each case is read in 4096-byte reads, then one byte at a time, then with `ReadBlocks::all` for
  // every size from 1 to 17. All must give the same output.
  for (const auto& c : cases) {
    EXPECT_EQ(filtered(with(c.change), c.input), c.output) << c.what;
    EXPECT_EQ(filtered(with(c.change), c.input, 1), c.output) << c.what << " (one byte at a time)";
    for (std::size_t size = 1; size <= 17; ++size) {
      EXPECT_EQ(filtered(with(c.change), c.input, 4096, ReadBlocks::all(size)), c.output)
          << c.what << " (blocks of " << size << ")";
    }
  }
}

// With default options, `wrap` hands back the very same stream object, with no filter in between.
TEST(CsvprepFilters, NoOptionsMeansNoFilter) {
  auto csv = ResolvedCsv::try_new(format::CsvOptions{});
  ASSERT_TRUE(csv.ok());
  auto input = stream_of("a\n");
  EXPECT_EQ(csv->wrap(input), input);
}

TEST(CsvprepFilters, LargeInputsAcrossBlocks) {
  // Lines of varying length so that line ends fall on every offset of the
  // 8 KiB skip blocks and the 64 KiB refills.
  std::string input = "h1;h2\n";
  std::string expected_after_skip;
  std::string expected_decimal = "h1;h2\n";
  // The header line "h1;h2" counts as a skipped row. Skipping 10000 rows removes it and rows 0 to
  // 9998, so the expected text starts at i = 9999.
  for (int i = 0; i < 40000; ++i) {
    // Padding of 0 to 36 bytes varies the line lengths.
    const std::string pad(static_cast<std::size_t>(i % 37), 'x');
    const std::string line = std::to_string(i) + "," + std::to_string(i % 100) + ";" + pad + "\r\n";
    input += line;
    if (i >= 9999) expected_after_skip += line;
    // The decimal pass rewrites "5,5;xxxxx\r\n" as "5.5;xxxxx\n": the comma becomes a dot and CR
    // LF becomes LF.
    expected_decimal += std::to_string(i) + "." + std::to_string(i % 100) + ";" + pad + "\n";
  }
  EXPECT_EQ(filtered(with([](format::CsvOptions& o) { o.skip_rows = 10000; }), input), expected_after_skip);
  EXPECT_EQ(filtered(with([](format::CsvOptions& o) { o.skip_rows = 10000; }), input, 777), expected_after_skip);
  const auto decimal = with([](format::CsvOptions& o) {
    o.decimal_comma = true;
    o.delimiter = ";";
  });
  EXPECT_EQ(filtered(decimal, input), expected_decimal);
  // A read size of 100000 bytes is larger than the whole input's early lines, so a single read
  // spans many lines.
  EXPECT_EQ(filtered(decimal, input, 100000), expected_decimal);
}

TEST(CsvprepRecords, LongRecordsAreRefused) {
  RecordReader reader(stream_of("a,b\nshort,1\n" + std::string(100, 'x') + ",2\n"), ',', '"', std::nullopt, 64);
  Record record;
  // The first record read is the header "a,b"; `Record` is reused across calls.
  ASSERT_TRUE(*reader.next(record));
  ASSERT_TRUE(*reader.next(record));
  EXPECT_EQ(record.field(0), "short");
  auto too_long = reader.next(record);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.status().message(), "CSV parse error: the record on line 3 is longer than 64 bytes");

  // The cap also holds inside quotes, where a single field is longer than 64 bytes.
  RecordReader quoted(stream_of("\"" + std::string(100, 'x') + "\"\n"), ',', '"', std::nullopt, 64);
  EXPECT_FALSE(quoted.next(record).ok());
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::csv
