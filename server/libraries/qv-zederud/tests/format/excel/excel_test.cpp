/*
 * Tests the Excel reader through decode, decode_bytes and Workbook::open. Fixture workbooks and
 * workbooks built with excel_support are decoded, drained into Tables by collect, and checked for
 * inferred column types, header names, sheet choice, date systems, string forms and error
 * messages. A second group compares every cell with openpyxl's JSON reading of the fixtures. A
 * third checks that each CellKeeping mode gives the same batches as reading the sheet again and
 * reads the archive the expected number of bytes. The last group checks that the xlsx-decode
 * thread ends with its stream.
 */
#include "ruzezivadev2/format/excel/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <arrow/buffer.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "format/excel/excel_support.h"
#include "pool_support.h"

// The workbooks under fixtures/ are written by fixtures/excel_workbooks.py
// with openpyxl, which also wrote what it reads from them beside each one.
namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

using namespace testing;
using Opt = std::optional<std::string>;
// A short name for std::nullopt, so Row literals read as cells, such as Row{"1", null}.
const Opt null = std::nullopt;

constexpr const char* kSheets = "format/excel/fixtures/sheets.xlsx";

// The default batch size of 8192 puts a small sheet in one batch; an open failure is recorded with
// ADD_FAILURE and gives an empty Table, and a stream ending in error fails the EXPECT on error.
Table read_sheet(const std::string& path, std::uint32_t sheet, bool has_header = true, std::size_t batch_size = 8192) {
  auto stream = decode(path, format::ExcelOptions{sheet, has_header}, batch_size);
  if (!stream.ok()) ADD_FAILURE() << "sheet " << sheet << ": " << stream.error().message();
  Table table = stream.ok() ? collect(std::move(stream).value()) : Table{};
  EXPECT_EQ(table.error, std::nullopt);
  return table;
}

std::string decode_error(const std::string& path, std::uint32_t sheet) {
  // Success becomes the text "no error", so a comparison with the expected message shows the
  // difference.
  auto stream = decode(path, format::ExcelOptions{sheet, true}, 100);
  return stream.ok() ? "no error" : stream.error().message();
}

TEST(ExcelImport, ColumnTypesAreInferredAndWidened) {
  // Batch size 2 splits the three data rows under the header into batches of 2 and 1.
  Table t = read_sheet(kSheets, 1, true, 2);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"floaty", "whole", "num_text", "date_num", "ms_text", "when", "span",
                                                 "flag", "err", "count"}));
  EXPECT_EQ(t.types(), (std::vector<std::string>{"double", "int64", "string", "string", "string", "timestamp[us]",
                                                 "double", "string", "string", "int64"}));
  EXPECT_EQ(t.batch_rows, (std::vector<std::int64_t>{2, 1}));
  // Whole numbers and 3.5 in one column widen it to double.
  EXPECT_EQ(t.column(0), (Row{"1", "2", "3.5"}));
  EXPECT_EQ(t.column(1), (Row{"1", "2", null}));
  // Once a column holds text it becomes string, and its numbers keep their text, such as "2.5".
  EXPECT_EQ(t.column(2), (Row{"1", "x", "2.5"}));
  // A date among numbers makes the column string; the date is written as ISO text and the number
  // as "5".
  EXPECT_EQ(t.column(3), (Row{"2020-01-01T00:00:00", "5", null}));
  // Date text in a string column carries milliseconds (.500), while timestamp columns print six
  // digits through iso_micros.
  EXPECT_EQ(t.column(4), (Row{"2020-01-01T12:30:00.500", "text", null}));
  EXPECT_EQ(t.column(5), (Row{"2021-06-30T08:15:00", "1999-12-31T23:59:59", "1900-03-01T00:00:00"}));
  EXPECT_EQ(t.column(6), (Row{"1.5", "0.0625", null}));  // durations are days
  EXPECT_EQ(t.column(7), (Row{"true", "false", null}));
  // Error cells such as #N/A read as their text in a string column.
  EXPECT_EQ(t.column(8), (Row{"#N/A", "#DIV/0!", "ok"}));
  EXPECT_EQ(t.column(9), (Row{"7", null, "-3"}));
}

TEST(ExcelImport, HeaderNamesAndRows) {
  Table names = read_sheet(kSheets, 2);
  EXPECT_EQ(names.names(),
            (std::vector<std::string>{"Amount", "column_2", "Amount_2", "column_4", "Amount_3", "Amount_2_2"}));
  EXPECT_EQ(names.rows, (std::vector<Row>{{"1", "2", "3", "4", "5", "6"}}));

  // Data three rows below the header: two rows of nulls first, and the
  // empty row inside the data stays.
  Table gaps = read_sheet(kSheets, 3);
  EXPECT_EQ(gaps.names(), (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(gaps.types(), (std::vector<std::string>{"int64", "string"}));
  // Rows between the header and the first data row come as all-null rows, and the types come from
  // the data below the header, so id stays int64.
  EXPECT_EQ(gaps.rows, (std::vector<Row>{{null, null}, {null, null}, {"1", "a"}, {null, null}, {"3", "c"}}));

  // Without a header the first row is data, and the blank rows under it too.
  Table raw = read_sheet(kSheets, 3, false, 4);
  EXPECT_EQ(raw.names(), (std::vector<std::string>{"column_1", "column_2"}));
  EXPECT_EQ(raw.types(), (std::vector<std::string>{"string", "string"}));
  EXPECT_EQ(raw.column(0), (Row{"id", null, null, "1", null, "3"}));
  EXPECT_EQ(raw.batch_rows, (std::vector<std::int64_t>{4, 2}));
}

TEST(ExcelImport, SheetChoice) {
  // Sheet numbers count from 1; 8 is one past the seven sheets, hidden and chart sheets included.
  EXPECT_EQ(decode_error(kSheets, 0), "excel sheet numbers start at 1 (got 0)");
  EXPECT_EQ(decode_error(kSheets, 8),
            "excel sheet 8 is out of range: the workbook has 7 sheet(s), counting hidden and chart sheets");
  EXPECT_EQ(decode_error(kSheets, 5), "excel sheet 5 ('chart') is a ChartSheet and holds no cells; name a worksheet");
  auto chart = decode(kSheets, format::ExcelOptions{5, true}, 10);
  ASSERT_FALSE(chart.ok());
  // as<> gives a pointer to the typed error, or null for another kind, hence the check before kind
  // is read.
  auto* not_a_worksheet = chart.error().as<TransporterError::ExcelNotAWorksheet>();
  ASSERT_NE(not_a_worksheet, nullptr);
  EXPECT_EQ(not_a_worksheet->kind, "ChartSheet");

  // A hidden sheet reads like any other.
  Table hidden = read_sheet(kSheets, 6);
  EXPECT_EQ(hidden.names(), (std::vector<std::string>{"secret"}));
  EXPECT_EQ(hidden.rows, (std::vector<Row>{{"42"}}));

  // A sheet with no cells still has one string column and yields no batch at all, not an empty
  // one.
  Table empty = read_sheet(kSheets, 4);
  EXPECT_EQ(empty.names(), (std::vector<std::string>{"column_1"}));
  EXPECT_EQ(empty.types(), (std::vector<std::string>{"string"}));
  EXPECT_TRUE(empty.batch_rows.empty());

  // rfind(prefix, 0) == 0 checks that the message starts with the prefix; what follows it comes
  // from the operating system.
  EXPECT_EQ(
      decode_error("format/excel/fixtures/no-such.xlsx", 1).rfind("io error: format/excel/fixtures/no-such.xlsx: ", 0),
      0u);
}

TEST(ExcelImport, SerialDatesOfThe1900System) {
  // Serial 60, the 29th of February 1900 that never was, has no date.
  Table t = read_sheet(kSheets, 7);
  EXPECT_EQ(t.types(), (std::vector<std::string>{"timestamp[us]", "string"}));
  // A fraction of a day becomes a time of day, as 12:00:00 on 1900-02-28.
  EXPECT_EQ(t.column(0), (Row{"1900-03-01T00:00:00", null, "1900-01-01T00:00:00", "1900-02-28T12:00:00",
                              "9999-12-31T00:00:00", "1899-12-31T00:00:00"}));
  // A date in a string column prints with no fraction, here 1900-03-01T00:00:00.
  EXPECT_EQ(t.column(1), (Row{"60", "x", "1900-03-01T00:00:00", null, null, null}));
}

TEST(ExcelImport, DatesOfThe1904System) {
  Table t = read_sheet("format/excel/fixtures/dates1904.xlsx", 1);
  EXPECT_EQ(t.types(), (std::vector<std::string>{"timestamp[us]", "string"}));
  // The half second shows as .500000 in a timestamp column, and 06:00:00 is a quarter of a day.
  EXPECT_EQ(t.column(0), (Row{"2020-01-01T12:30:00.500000", "1904-01-02T06:00:00"}));
  EXPECT_EQ(t.column(1), (Row{"1904-01-02T00:00:00", "later"}));

  // Serial 0 is the first day of the system.
  TempDir dir;
  auto path = dir.file("zero.xlsx");
  // Built-in number format 14 at cellXfs index 1 makes s="1" a date cell; index 0 stays general.
  auto styles = R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>)";
  // The last argument turns on date1904, and with no header the single cell is data.
  write_zip(path,
            workbook_parts({{"S", sheet_xml(R"(<row r="1"><c r="A1" s="1"><v>0</v></c></row>)")}}, "", styles, true));
  // Serial 0 in the 1904 system gives 1904-01-01 at midnight.
  EXPECT_EQ(read_sheet(path, 1, false).rows, (std::vector<Row>{{"1904-01-01T00:00:00"}}));
}

TEST(ExcelImport, SharedInlineAndRichStrings) {
  Table t = read_sheet("format/excel/fixtures/strings.xlsx", 1);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"shared", "inline", "rich", "formula", "iso", "last"}));
  EXPECT_EQ(t.types(), (std::vector<std::string>{"string", "string", "string", "string", "timestamp[us]", "string"}));
  // The expected text shows XML entities decoded, leading and trailing spaces kept and UTF-8
  // passed through.
  EXPECT_EQ(t.rows, (std::vector<Row>{
                        {"alpha", "bold run", "gamma", "bold run!", "2020-01-02T03:04:05", "<tag> & \"quotes\""},
                        {"alpha", "  spaced  ", null, null, "2021-02-03T00:00:00", "caf\u00e9 \u2713"},
                    }));
}

TEST(ExcelImport, CellFormsOtherWritersUse) {
  // Escaped characters, a prefixed namespace, cells and rows without a
  // reference, number formats of the workbook's own, a later cell replacing
  // an earlier one of the same position, and whitespace around values.
  TempDir dir;
  auto path = dir.file("forms.xlsx");
  // numFmt 164 is an elapsed-hours format and 165 a day/month/year date, at cellXfs indexes 1 and
  // 2.
  auto styles =
      R"(<numFmts><numFmt numFmtId="164" formatCode="[h]:mm"/><numFmt numFmtId="165" formatCode="dd/mm/yyyy"/>)"
      R"(</numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs>)";
  // Every element carries the x: prefix bound to the main namespace.
  auto sheet = fmt::format(
      R"(<x:worksheet xmlns:x="{}"><x:sheetData>)"
      R"(<x:row><x:c t="inlineStr"><x:is><x:t>a_x000D__x000A_b</x:t></x:is></x:c><x:c><x:v>1</x:v></x:c>)"
      R"(<x:c s="1"><x:v>0.5</x:v></x:c><x:c s="2"><x:v>43831</x:v></x:c></x:row>)"
      R"(<x:row><x:c t="inlineStr"><x:is><x:t>_x005F_x0041_</x:t></x:is></x:c><x:c><x:v> 2 </x:v></x:c>)"
      R"(<x:c s="1"><x:v>1</x:v></x:c><x:c r="D2" s="2"><x:v>1</x:v></x:c><x:c r="D2" s="9"><x:v>7.25</x:v></x:c></x:row>)"
      R"(</x:sheetData></x:worksheet>)",
      kMain);
  write_zip(path, workbook_parts({{"S", sheet}}, "", styles));
  Table t = read_sheet(path, 1, false);
  EXPECT_EQ(t.types(), (std::vector<std::string>{"string", "int64", "double", "string"}));
  // _x000D__x000A_ decodes to \r\n, while _x005F_ stands for an underscore, so _x005F_x0041_
  // leaves the literal _x0041_; " 2 " is trimmed to 2; the [h]:mm cells stay doubles; in D2 the
  // later cell, whose s="9" names none of the three xfs, replaces the date and reads as plain
  // 7.25, so column D mixes a date and a number and becomes string.
  EXPECT_EQ(t.rows, (std::vector<Row>{{"a\r\nb", "1", "0.5", "2020-01-01T00:00:00"}, {"_x0041_", "2", "1", "7.25"}}));
}

TEST(ExcelImport, InlineStringsAreTheirIsTextOnly) {
  // Some writers give an inline string a cached <v> too; spreadsheet programs
  // show the <is> text. Any other cell's value is its <v>.
  TempDir dir;
  auto path = dir.file("inline.xlsx");
  write_zip(path, one_sheet(R"(<row r="1"><c r="A1" t="inlineStr"><v>1.0</v><is><t>1.</t></is></c>)"
                            R"(<c r="B1" t="inlineStr"><is><r><t>a</t></r><r><t>b</t></r></is><v>x</v></c>)"
                            R"(<c r="C1" t="inlineStr"><v>7</v></c>)"
                            R"(<c r="D1"><is><t>x</t></is><v>5</v></c></row>)"));
  Table t = read_sheet(path, 1, false);
  EXPECT_EQ(t.types(), (std::vector<std::string>{"string", "string", "string", "int64"}));
  // A1 takes its <is> text "1." over <v> 1.0; B1 joins its runs into "ab"; C1, an inline string
  // without <is>, is null; D1, with no t, reads its <v> 5, so D is int64.
  EXPECT_EQ(t.rows, (std::vector<Row>{{"1.", "ab", null, "5"}}));
}

TEST(ExcelImport, EntryNamesWithBackslashes) {
  // Zips written on Windows by some tools name their entries xl\workbook.xml.
  TempDir dir;
  auto path = dir.file("backslash.xlsx");
  Parts parts;
  // Every entry name gets '\' for '/', while the relationship targets inside the XML keep '/'.
  for (auto& [name, data] : one_sheet(R"(<row r="1"><c r="A1"><v>3</v></c></row>)")) {
    std::string windows = name;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    parts[windows] = data;
  }
  // Confirms that the renaming reached the sheet part before the zip is written.
  ASSERT_TRUE(parts.contains("xl\\worksheets\\sheet1.xml"));
  write_zip(path, parts);
  Table t = read_sheet(path, 1, false);
  EXPECT_EQ(t.error, std::nullopt);
  EXPECT_EQ(t.rows, (std::vector<Row>{{"3"}}));
}

TEST(ExcelImport, BytesInMemoryReadLikeTheFile) {
  auto bytes = read_file(kSheets);
  // The Buffer wraps the string's bytes without owning them.
  auto buffer = std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                static_cast<std::int64_t>(bytes.size()));
  // The buffer views `bytes`, which outlives the stream read here.
  auto stream = decode_bytes(buffer, format::ExcelOptions{1, true}, 2);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  Table from_bytes = collect(std::move(stream).value());
  // Read from the file with the same batch size of 2 as the bytes.
  Table from_file = read_sheet(kSheets, 1, true, 2);
  EXPECT_TRUE(from_bytes.schema->Equals(*from_file.schema));
  EXPECT_EQ(from_bytes.rows, from_file.rows);
}

// ---- our batches against openpyxl's reading of the same workbooks ----

// openpyxl's value, in the form our column of `type` holds it.
void expect_same(const std::string& type, const Opt& ours, const nlohmann::json* cell, const std::string& where) {
  // Each JSON cell is [row, column, kind, value]; a cell missing from openpyxl's reading must be
  // null in ours.
  if (cell == nullptr) {
    EXPECT_EQ(ours, null) << where;
    return;
  }
  ASSERT_TRUE(ours.has_value()) << where << " is null, openpyxl reads " << cell->dump();
  // kind is openpyxl's value class as the JSON names it: int, float, str, bool, error, date,
  // datetime or timedelta.
  std::string kind = (*cell)[2];
  const nlohmann::json& value = (*cell)[3];
  // Trims openpyxl's six fraction digits to `digits` and drops an all-zero fraction: with 3
  // digits, 2020-01-01T12:30:00.500000 becomes 2020-01-01T12:30:00.500, and 03:04:05.000000
  // becomes 03:04:05.
  auto iso = [](std::string text, int digits) {  // openpyxl's ".ffffff", trimmed
    std::size_t dot = text.find('.');
    if (dot == std::string::npos) return text;
    std::string fraction = text.substr(dot + 1);
    if (fraction.find_first_not_of('0') == std::string::npos) return text.substr(0, dot);
    return text.substr(0, dot + 1) + fraction.substr(0, static_cast<std::size_t>(digits));
  };
  if (type == "int64") {
    // openpyxl may give a whole number as int or float; both are compared by value.
    ASSERT_TRUE(kind == "int" || kind == "float") << where << " " << kind;
    EXPECT_EQ(std::stod(*ours), value.get<double>()) << where;
  } else if (type == "double") {
    // The JSON gives a timedelta in seconds, while our double column holds days: 5400 seconds /
    // 86400 = 0.0625.
    if (kind == "timedelta")
      EXPECT_NEAR(std::stod(*ours), value.get<double>() / 86400, 1e-12) << where;
    else
      EXPECT_EQ(std::stod(*ours), value.get<double>()) << where;
  } else if (type == "timestamp[us]") {
    // openpyxl's date has no time part, so ours must be its midnight.
    if (kind == "date")
      EXPECT_EQ(*ours, value.get<std::string>() + "T00:00:00") << where;
    else
      EXPECT_EQ(*ours, iso(value, 6)) << where;
  } else {
    ASSERT_EQ(type, "string") << where;
    // In a string column ints must match as exact text and datetimes with milliseconds, while
    // floats compare by value because their text forms may differ.
    if (kind == "str" || kind == "error")
      EXPECT_EQ(*ours, value.get<std::string>()) << where;
    else if (kind == "bool")
      EXPECT_EQ(*ours, value.get<bool>() ? "true" : "false") << where;
    else if (kind == "int")
      EXPECT_EQ(*ours, std::to_string(value.get<std::int64_t>())) << where;
    else if (kind == "float")
      EXPECT_EQ(std::stod(*ours), value.get<double>()) << where;
    else if (kind == "datetime")
      EXPECT_EQ(*ours, iso(value, 3)) << where;
    else
      ADD_FAILURE() << where << ": openpyxl reads a " << kind;
  }
}

TEST(ExcelImport, BatchesEqualWhatOpenpyxlReads) {
  // openpyxl reads serial 60 as 1900-02-28 and serial 0 as a time of day;
  // that sheet is checked against the rules above instead.
  const std::set<std::string> skipped = {"sheets/serials"};
  // Counts compared cells, so the test cannot pass with nothing compared.
  int compared = 0;
  for (std::string name : {"sheets", "dates1904", "strings"}) {
    nlohmann::json reading = nlohmann::json::parse(std::ifstream("format/excel/fixtures/" + name + ".json"));
    const auto& sheets = reading["sheets"];
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      const auto& sheet = sheets[i];
      std::string label = name + "/" + sheet["name"].get<std::string>();
      // Chart sheets and the serials sheet are skipped; i + 1 stays the sheet's number because the
      // loop runs over every sheet.
      if (sheet["kind"] != "Worksheet" || skipped.count(label) != 0) continue;
      // Small batches, so rows cross batch boundaries.
      Table t = read_sheet("format/excel/fixtures/" + name + ".xlsx", static_cast<std::uint32_t>(i + 1), true, 3);
      std::map<std::pair<int, int>, const nlohmann::json*> cells;
      // header is the first row openpyxl reports a cell in; last_row and last_col bound the grid.
      int header = INT32_MAX, last_row = -1, last_col = -1;
      for (const auto& cell : sheet["cells"]) {
        cells[{cell[0].get<int>(), cell[1].get<int>()}] = &cell;
        header = std::min(header, cell[0].get<int>());
        last_row = std::max(last_row, cell[0].get<int>());
        last_col = std::max(last_col, cell[1].get<int>());
      }
      // A sheet with no cells must give no rows.
      if (last_row < 0) {
        EXPECT_TRUE(t.rows.empty()) << label;
        continue;
      }
      // Only rows after the header count: header 0 and last_row 3 give 3 rows, and row r matches
      // JSON row header + 1 + r.
      ASSERT_EQ(t.rows.size(), static_cast<std::size_t>(last_row - header)) << label;
      // JSON columns count from 0, so a last_col of 5 means six fields.
      ASSERT_EQ(t.schema->num_fields(), last_col + 1) << label;
      for (std::size_t r = 0; r < t.rows.size(); ++r) {
        for (int c = 0; c <= last_col; ++c) {
          auto found = cells.find({header + 1 + static_cast<int>(r), c});
          // A cell missing from the JSON goes in as nullptr, which expect_same requires to be null
          // in ours.
          expect_same(t.types()[c], t.rows[r][c], found == cells.end() ? nullptr : found->second,
                      fmt::format("{} row {} column {}", label, r, c));
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 50);
}

// ---- the cells kept between the passes ----

std::string rows_of_numbers(int count) {
  // Row i holds the number i in column A, so rows_of_numbers(200) gives values 1 to 200.
  std::string rows;
  for (int i = 1; i <= count; ++i) rows += fmt::format(R"(<row r="{0}"><c r="A{0}"><v>{0}</v></c></row>)", i);
  return rows;
}

// A source that counts the bytes read from it.
class CountingSource final : public transporter::RandomAccessReader {
 public:
  // The counter is held by reference and must outlive the source; only read_at adds to it, while
  // sequential read passes through uncounted.
  CountingSource(std::unique_ptr<RandomAccessReader> inner, std::uint64_t& count)
      : inner_(std::move(inner)), count_(count) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override { return inner_->read(buffer, size); }
  std::uint64_t size() const override { return inner_->size(); }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    auto read = inner_->read_at(offset, buffer, size);
    // Counts the bytes actually returned, not the size asked for.
    if (read.ok()) count_ += *read;
    return read;
  }

 private:
  std::unique_ptr<RandomAccessReader> inner_;
  std::uint64_t& count_;
};

// The sheet read with the cells of the first pass kept as `keeping` says;
// `bytes_read`, when given, counts what was read of the file.
Table read_keeping(const std::string& path, std::uint32_t sheet, bool has_header, const CellKeeping& keeping,
                   std::uint64_t* bytes_read = nullptr) {
  // ignored takes the counts when bytes_read is null; it lives until collect has drained the
  // stream within this function.
  std::uint64_t ignored = 0;
  auto file = open_file_source(path);
  if (!file.ok()) ADD_FAILURE() << file.error().message();
  auto workbook =
      Workbook::open(std::make_unique<CountingSource>(std::move(file).value(), bytes_read ? *bytes_read : ignored));
  if (!workbook.ok()) ADD_FAILURE() << workbook.error().message();
  // Batch size 3 for every read here, so batch splits can be compared across modes.
  auto stream = decode(std::move(workbook).value(), format::ExcelOptions{sheet, has_header}, 3, keeping);
  if (!stream.ok()) ADD_FAILURE() << stream.error().message();
  return stream.ok() ? collect(std::move(stream).value()) : Table{};
}

// Texts of 300 KiB to 1.3 MiB, so that kept texts cross and end on the
// boundaries of the spool's 1 MiB chunks.
std::string long_text(std::size_t kib, char fill) { return std::string(kib * 1024 + 3, fill); }

// Memory 0, no folder and the staging flag off: nothing is kept, and the sheet is read a second
// time.
const CellKeeping kReadAgain{0, {}, false};

Result<Workbook> open_workbook(const std::string& path) {
  QV_TRY(auto file, open_file_source(path));
  return Workbook::open(std::move(file));
}

// What this process holds open in `folder`.
std::vector<std::string> open_in(const std::string& folder) {
  std::vector<std::string> targets;
  // Each entry of /proc/self/fd is a symlink to what that descriptor holds open; one that cannot
  // be read, as when it closed meanwhile, is skipped through the error code.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    // A prefix match, so paths deeper under the folder count too.
    if (!ec && target.starts_with(folder)) targets.push_back(target);
  }
  return targets;
}

TEST(ExcelKeptCells, ConvertLikeTheSheetReadAgain) {
  TempDir dir;
  const std::filesystem::path spill = dir.file("");
  auto mixed = dir.file("mixed.xlsx");
  auto styles = R"(<numFmts><numFmt numFmtId="164" formatCode="[h]:mm"/></numFmts>)"
                R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/></cellXfs>)";
  // Two shared strings, the second split into runs.
  auto shared = R"(<si><t>first</t></si><si><r><t>rich </t></r><r><t>run</t></r></si>)";
  std::string rows =
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>text</t></is></c><c r="B1" t="s"><v>0</v></c><c r="C1"><v>1</v></c>)"
      R"(<c r="D1" s="1"><v>0.25</v></c><c r="E1" s="2"><v>43831</v></c><c r="F1" t="b"><v>1</v></c></row>)";
  // Row 2's text of 700 KiB starts the series of long texts that cross the spool's chunk ends.
  rows += fmt::format(
      R"(<row r="2"><c r="A2" t="inlineStr"><is><t>{}</t></is></c><c r="B2" t="s"><v>1</v></c>)"
      R"(<c r="C2"><v>2.5</v></c><c r="E2" t="d"><v>2020-01-02T03:04:05</v></c><c r="F2" t="e"><v>#N/A</v></c></row>)",
      long_text(700, 'a'));
  // Rows 3 and 4 are blank; row 6 comes before row 5; cells without references.
  rows += fmt::format(R"(<row r="6"><c t="str"><v>{}</v></c><c><v>-7</v></c></row>)", long_text(1300, 'b'));
  rows +=
      fmt::format(R"(<row r="5"><c r="A5" t="inlineStr"><is><t>{}</t></is></c><c r="G5" t="d"><v>P1D</v></c></row>)",
                  long_text(300, 'c'));
  // The row without r holds cells referenced A7 to C7: an empty inline string, a value of spaces
  // and 1e3.
  rows += R"(<row><c r="A7" t="inlineStr"><is><t></t></is></c><c r="B7"><v>  </v></c><c r="C7"><v>1e3</v></c></row>)";
  // Rows 8 to 39 hold texts of r × 10 KiB, from 80 to 390 KiB and about 7.3 MiB in all, so kept
  // cells fill many 1 MiB chunks.
  for (int r = 8; r < 40; ++r)
    rows +=
        fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>{1}</t></is></c><c r="C{0}"><v>{0}</v></c></row>)",
                    r, long_text(static_cast<std::size_t>(r) * 10, 'd'));
  write_zip(mixed, one_sheet(rows, shared, styles));

  struct Case {
    std::string path;
    std::uint32_t sheet;
    bool has_header;
  };
  // Both fixtures and the mixed workbook; the two most varied are read both with and without a
  // header.
  const std::vector<Case> cases = {
      {kSheets, 1, true},
      {kSheets, 1, false},
      {"format/excel/fixtures/strings.xlsx", 1, true},
      {"format/excel/fixtures/dates1904.xlsx", 1, true},
      {mixed, 1, true},
      {mixed, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} sheet {} header {}", c.path, c.sheet, c.has_header));
    // The baseline reads the sheet again instead of keeping cells; every keeping mode below must
    // match it exactly.
    Table read_again = read_keeping(c.path, c.sheet, c.has_header, kReadAgain);
    ASSERT_NE(read_again.schema, nullptr);
    EXPECT_EQ(read_again.error, std::nullopt);
    EXPECT_FALSE(read_again.rows.empty());
    // {} keeps everything in memory, {40, spill} moves to a working file in spill past a memory of
    // 40, {0, spill} spills at once, and a folder that does not exist must still give the same
    // result.
    const std::vector<std::pair<std::string, CellKeeping>> keepings = {
        {"all in memory", {}},
        {"spilled after some cells", {40, spill}},
        {"spilled from the first cell", {0, spill}},
        {"no usable folder to spill into", {40, dir.file("no-such-folder")}},
    };
    for (const auto& [what, keeping] : keepings) {
      SCOPED_TRACE(what);
      Table kept = read_keeping(c.path, c.sheet, c.has_header, keeping);
      ASSERT_NE(kept.schema, nullptr);
      EXPECT_TRUE(kept.schema->Equals(*read_again.schema)) << kept.schema->ToString();
      EXPECT_EQ(kept.rows, read_again.rows);
      // Equal batch sizes show that keeping cells does not change how rows are split.
      EXPECT_EQ(kept.batch_rows, read_again.batch_rows);
      EXPECT_EQ(kept.error, read_again.error);
    }
  }
}

TEST(ExcelKeptCells, TheSheetIsInflatedOnceWhenItsCellsAreKept) {
  TempDir dir;
  auto path = dir.file("numbers.xlsx");
  // 20000 one-cell rows make the sheet most of the archive.
  write_zip(path, one_sheet(rows_of_numbers(20000)));
  std::uint64_t once = 0, twice = 0;
  std::uint64_t once_spilled = 0;
  // Cells kept in memory, then spilled from the first cell, then not kept, which reads the sheet
  // twice.
  EXPECT_EQ(read_keeping(path, 1, false, {}, &once).rows.size(), 20000u);
  EXPECT_EQ(read_keeping(path, 1, false, {0, dir.file("")}, &once_spilled).rows.size(), 20000u);
  EXPECT_EQ(read_keeping(path, 1, false, kReadAgain, &twice).rows.size(), 20000u);
  // The sheet is nearly all of the archive.
  EXPECT_LT(once * 10, twice * 6) << once << " bytes read against " << twice;
  // once * 10 < twice * 6 requires a read that keeps cells to take under 60% of the bytes of
  // reading twice; the working file is not read through CountingSource, so spilling counts exactly
  // the bytes of keeping in memory.
  EXPECT_EQ(once_spilled, once);
}

TEST(ExcelKeptCells, AWorkingFileThatCannotGrowLeavesTheSheetToBeReadAgain) {
  TempDir dir;
  auto path = dir.file("numbers.xlsx");
  write_zip(path, one_sheet(rows_of_numbers(200000)));  // about 3 MiB of cells
  std::uint64_t once = 0, spilling = 0;
  // Baseline with every cell in memory, taken before the size limit is set.
  Table kept = read_keeping(path, 1, false, {}, &once);
  // The process's files stop at 2 MiB, as a disk that fills up: the write
  // fails instead of the process being signalled.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // 2 << 20 is 2 MiB, below the about 3 MiB of cells, so the working file fails partway.
  small.rlim_cur = 2 << 20;
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process; the old handler is kept for restoring.
  const auto handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Cells spill from the first one into dir, under the 2 MiB limit.
  Table read_again = read_keeping(path, 1, false, {0, dir.file("")}, &spilling);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, handler);
  // The failed spill must not reach the consumer as an error, and the rows must still equal the
  // baseline.
  EXPECT_EQ(read_again.error, std::nullopt);
  EXPECT_EQ(read_again.rows.size(), 200000u);
  EXPECT_EQ(read_again.rows, kept.rows);
  // Reading again shows in the byte count, as more than 1.5 times the single read.
  EXPECT_GT(spilling, once * 3 / 2) << "the sheet was not read again";
}

TEST(ExcelKeptCells, TheWorkingFileHasNoNameAndGoesWithTheStream) {
  TempDir dir;
  auto path = dir.file("numbers.xlsx");
  write_zip(path, one_sheet(rows_of_numbers(200000)));  // about 3 MiB of cells
  const std::string given = dir.file("given");
  // A fresh, empty folder to spill into.
  std::filesystem::create_directory(given);
  // A folder given, and by default the staging folder (under TMPDIR).
  const std::optional<std::string> tmpdir = std::getenv("TMPDIR") ? std::optional(std::getenv("TMPDIR")) : null;
  ::setenv("TMPDIR", dir.file("").c_str(), 1);
  // The second case has no folder and the staging flag on, and the expected folder is
  // transporter-staging under TMPDIR.
  for (const auto& [keeping, folder] : {std::pair{CellKeeping{0, given}, given},
                                        std::pair{CellKeeping{0, {}, true}, dir.file("transporter-staging")}}) {
    SCOPED_TRACE(folder);
    auto workbook = open_workbook(path);
    ASSERT_TRUE(workbook.ok()) << workbook.error().message();
    // Batch size 1000 over 200000 rows.
    auto stream = decode(std::move(workbook).value(), format::ExcelOptions{1, false}, 1000, keeping);
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    // Open, yet nowhere in the folder.
    EXPECT_EQ(open_in(folder).size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    Table all = collect(std::move(stream).value());
    EXPECT_EQ(all.rows.size(), 200000u);
    EXPECT_EQ(all.rows.back(), (Row{"200000"}));
    // Draining the stream closes the working file.
    EXPECT_EQ(open_in(folder), std::vector<std::string>{});
  }
  if (tmpdir) {
    ::setenv("TMPDIR", tmpdir->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// ---- the decode thread ----

TEST(ExcelDecodeThread, StopsWhenTheConsumerGoes) {
  TempDir dir;
  auto path = dir.file("long.xlsx");
  write_zip(path, one_sheet(rows_of_numbers(200)));
  // No xlsx-decode thread may be left over from earlier tests, or the counts below would be off.
  ASSERT_TRUE(decode_threads_end());

  // Dropped after one batch: the thread waits on a full channel, then stops.
  {
    // Batch size 1 over 200 rows leaves the thread with rows still to send after the first batch.
    auto stream = decode(path, format::ExcelOptions{1, false}, 1);
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    auto first = stream->batches->next();
    ASSERT_TRUE(first.ok());
    ASSERT_NE(*first, nullptr);
    EXPECT_EQ((*first)->num_rows(), 1);
    // The thread is alive while the stream is held.
    EXPECT_EQ(threads_named("xlsx-decode"), 1);
  }
  // Leaving the scope drops the stream, and the thread must then end within ten seconds.
  EXPECT_TRUE(decode_threads_end());

  // Dropped before any batch is taken.
  { ASSERT_TRUE(decode(path, format::ExcelOptions{1, false}, 1).ok()); }
  EXPECT_TRUE(decode_threads_end());

  // Read to the end: every row comes, and the thread ends by itself.
  auto stream = decode(path, format::ExcelOptions{1, false}, 7);
  ASSERT_TRUE(stream.ok());
  Table all = collect(std::move(stream).value());
  EXPECT_EQ(all.rows.size(), 200u);
  EXPECT_EQ(all.rows.back(), (Row{"200"}));
  // Batch size 7 over 200 rows gives 29 batches: 28 of 7 rows and one of 4.
  EXPECT_EQ(all.batch_rows.size(), 29u);
  EXPECT_TRUE(decode_threads_end());
}

TEST(ExcelDecodeThread, IsGoneOnceTheStreamIsDropped) {
  TempDir dir;
  auto path = dir.file("long.xlsx");
  // 20000 rows at batch size 1 leave most of the sheet unconverted when the stream is dropped.
  write_zip(path, one_sheet(rows_of_numbers(20000)));
  ASSERT_TRUE(decode_threads_end());
  // Dropped while the thread still has most of the sheet to convert, from
  // the cells kept in memory, in a working file and from the sheet read again.
  for (const CellKeeping& kept : {CellKeeping{}, CellKeeping{0, dir.file("")}, kReadAgain}) {
    SCOPED_TRACE(kept.memory);
    auto workbook = open_workbook(path);
    ASSERT_TRUE(workbook.ok()) << workbook.error().message();
    {
      auto stream = decode(std::move(workbook).value(), format::ExcelOptions{1, false}, 1, kept);
      ASSERT_TRUE(stream.ok()) << stream.error().message();
      // One batch is taken, so the thread is partway through the sheet.
      ASSERT_TRUE(stream->batches->next().ok());
    }
    // Checked at once, without decode_threads_end's wait: dropping the stream must already have
    // ended the thread.
    EXPECT_EQ(threads_named("xlsx-decode"), 0);
  }
}

// With every thread of the I/O pool busy, the consumer's thread decodes the
// sheet itself and keeps its own name.
TEST(ExcelDecodeThread, TheConsumerDecodesWhenNoThreadIsFree) {
  TempDir dir;
  auto path = dir.file("long.xlsx");
  write_zip(path, one_sheet(rows_of_numbers(200)));
  // gate and full are locals from pool_support and stay in place for the whole test.
  qv_zederud::testing::Gate gate;
  qv_zederud::testing::FullIoPool full(gate);
  auto stream = decode(path, format::ExcelOptions{1, false}, 7);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  Table all = collect(std::move(stream).value());
  // The same 200 rows in 29 batches as the threaded read.
  EXPECT_EQ(all.rows.size(), 200u);
  EXPECT_EQ(all.rows.back(), (Row{"200"}));
  EXPECT_EQ(all.batch_rows.size(), 29u);
  // Checked without waiting for any thread to end.
  EXPECT_EQ(threads_named("xlsx-decode"), 0);
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::excel
