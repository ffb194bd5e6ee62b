/*
 * Builds small xlsx workbooks for the tests and reads decoded streams back as text. workbook_parts
 * assembles a map from part name to XML: package and workbook relationships, the workbook, one
 * part per sheet, and shared strings or styles when given. sheet_xml and one_sheet fill that map,
 * and write_zip stores it as a deflated zip. collect drains a BatchStream into a Table, turning
 * each cell into text through value_text and iso_micros, so tests compare plain strings.
 * threads_named and decode_threads_end count this process's threads named xlsx-decode through
 * Linux's /proc.
 */
#pragma once
// Helpers of the Excel tests: small workbooks written part by part, and
// streams collected into rows of text.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arrow/api.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include "file_support.h"
#include "ruzezivadev2/format/excel/reader.h"
#include "ruzezivadev2/format/format.h"

namespace qv_zederud::ruzezivadev2::format::excel::testing {

using Parts = std::map<std::string, std::string>;

using file_support::read_file;
using file_support::TempDir;
using file_support::write_file;

// Writes a zip archive holding `parts`, deflated.
inline void write_zip(const std::string& path, const Parts& parts) {
  // A failing ASSERT_* here returns from this helper only, not from the calling test.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  // std::map yields the entries sorted by name, so "[Content_Types].xml" comes before
  // "_rels/.rels" and the xl/ parts.
  for (const auto& [name, data] : parts) {
    zip_fileinfo info{};
    // Deflate at level 6 with no extra fields or comment; the zeroed zip_fileinfo leaves the
    // entry's date and attributes at zero.
    ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0),
              ZIP_OK);
    // An empty part becomes a zero-length entry, written with no write call.
    if (!data.empty()) {
      // The size is narrowed to unsigned, so each part must fit in that type.
      ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Namespace URIs of SpreadsheetML and of relationships, inserted into the generated XML.
inline constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A worksheet part around the given <row> elements.
inline std::string sheet_xml(const std::string& rows, const std::string& before_data = "") {
  // before_data goes between the worksheet start tag and <sheetData>, for elements that precede
  // the cells.
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{}">{}<sheetData>{}</sheetData></worksheet>)", kMain,
      before_data, rows);
}

// One sheet for workbook_parts; its type picks both the relationship type and the folder, so a
// chartsheet is stored as xl/chartsheets/sheetN.xml.
struct SheetPart {
  std::string name;
  std::string xml;                 // the part's content
  std::string type = "worksheet";  // relationship type: worksheet, chartsheet, ...
};

// The parts of a workbook with these sheets; shared strings and styles only
// when given.
inline Parts workbook_parts(const std::vector<SheetPart>& sheets, const std::string& shared_strings = "",
                            const std::string& styles = "", bool date1904 = false) {
  Parts parts;
  // The content-types part holds no Default or Override entries.
  parts["[Content_Types].xml"] =
      R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  parts["_rels/.rels"] = fmt::format(
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="{}/officeDocument" Target="xl/workbook.xml"/></Relationships>)",
      kRel);
  std::string list, rels;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Sheet i, counted from 0, gets part <type>s/sheet<i+1>.xml, sheetId i+1 and relationship
    // rId<i+1>; the second sheet of type chartsheet becomes xl/chartsheets/sheet2.xml, targeted
    // relative to xl/.
    std::string part = fmt::format("{}s/sheet{}.xml", sheets[i].type, i + 1);
    // The name goes into the attribute unescaped, so sheet names must not hold quotes, "<" or "&".
    list += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)", sheets[i].name, i + 1, i + 1);
    rels += fmt::format(R"(<Relationship Id="rId{}" Type="{}/{}" Target="{}"/>)", i + 1, kRel, sheets[i].type, part);
    parts["xl/" + part] = sheets[i].xml;
  }
  if (!shared_strings.empty()) {
    // The fixed ids rIdS and rIdT cannot clash with the numbered sheet ids.
    rels += fmt::format(R"(<Relationship Id="rIdS" Type="{}/sharedStrings" Target="sharedStrings.xml"/>)", kRel);
    parts["xl/sharedStrings.xml"] = fmt::format(R"(<sst xmlns="{}">{}</sst>)", kMain, shared_strings);
  }
  if (!styles.empty()) {
    rels += fmt::format(R"(<Relationship Id="rIdT" Type="{}/styles" Target="styles.xml"/>)", kRel);
    parts["xl/styles.xml"] = fmt::format(R"(<styleSheet xmlns="{}">{}</styleSheet>)", kMain, styles);
  }
  // date1904 adds date1904="1" to workbookPr; otherwise the element is empty and the 1900 date
  // system applies.
  parts["xl/workbook.xml"] = fmt::format(
      R"(<?xml version="1.0"?><workbook xmlns="{}" xmlns:r="{}"><workbookPr{}/><sheets>{}</sheets></workbook>)", kMain,
      kRel, date1904 ? R"( date1904="1")" : "", list);
  parts["xl/_rels/workbook.xml.rels"] = fmt::format(
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"({}</Relationships>)",
      rels);
  return parts;
}

// A one-worksheet workbook of these rows.
inline Parts one_sheet(const std::string& rows, const std::string& shared_strings = "",
                       const std::string& styles = "") {
  // One worksheet named Sheet1, with the date system left at 1900.
  return workbook_parts({{"Sheet1", sheet_xml(rows)}}, shared_strings, styles);
}

// Microseconds since 1970 as "YYYY-MM-DDTHH:MM:SS", with ".ffffff" only when
// not zero.
inline std::string iso_micros(std::int64_t micros) {
  // Floor division, so a negative time lands on the earlier second: micros -1 gives seconds (-1 -
  // 999999) / 1000000 = -1 and fraction 999999, printed 1969-12-31T23:59:59.999999.
  std::int64_t seconds = micros >= 0 ? micros / 1'000'000 : (micros - 999'999) / 1'000'000;
  std::int64_t fraction = micros - seconds * 1'000'000;
  std::time_t t = seconds;
  // gmtime_r converts in UTC, so the text does not depend on the local time zone.
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Always six digits when present: 1'500'000 micros gives 1970-01-01T00:00:01.500000, never a
  // shortened .5.
  if (fraction != 0) out += fmt::format(".{:06}", fraction);
  return out;
}

using Row = std::vector<std::optional<std::string>>;

// A stream read to its end: the schema, every row as text (null as nothing),
// the size of each batch and the error that ended it, if any.
struct Table {
  std::shared_ptr<arrow::Schema> schema;
  std::vector<Row> rows;
  std::vector<std::int64_t> batch_rows;
  std::optional<std::string> error;

  // names() and types() dereference schema, so they need a Table that got one from collect.
  std::vector<std::string> names() const { return schema->field_names(); }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    // Arrow's type names, such as int64, double, string and timestamp[us], are what the tests
    // compare against.
    for (const auto& field : schema->fields()) out.push_back(field->type()->ToString());
    return out;
  }
  // One column, top to bottom.
  Row column(std::size_t i) const {
    // at() throws std::out_of_range for a row shorter than i.
    Row out;
    for (const auto& row : rows) out.push_back(row.at(i));
    return out;
  }
};

inline std::optional<std::string> value_text(const arrow::Array& array, std::int64_t i) {
  // A null comes back as nullopt, whatever the column type.
  if (array.IsNull(i)) return std::nullopt;
  switch (array.type_id()) {
    case arrow::Type::INT64: return std::to_string(static_cast<const arrow::Int64Array&>(array).Value(i));
    // fmt's shortest form: 1.0 prints as "1", 3.5 as "3.5" and 0.0625 as "0.0625".
    case arrow::Type::DOUBLE: return fmt::format("{}", static_cast<const arrow::DoubleArray&>(array).Value(i));
    // The raw int64 is taken as microseconds, whatever unit the timestamp type carries.
    case arrow::Type::TIMESTAMP: return iso_micros(static_cast<const arrow::TimestampArray&>(array).Value(i));
    case arrow::Type::STRING: return static_cast<const arrow::StringArray&>(array).GetString(i);
    // Any other type shows as "?" followed by its type name, such as "?bool", so an unexpected
    // column type fails comparisons visibly.
    default: return "?" + array.type()->ToString();
  }
}

inline Table collect(BatchStream stream) {
  Table table;
  // The stream's schema is kept even when no batch arrives, as for an empty sheet.
  table.schema = stream.schema;
  for (;;) {
    auto next = stream.batches->next();
    // An error ends the read; the rows gathered so far stay, and the message goes to error.
    if (!next.ok()) {
      table.error = next.error().message();
      break;
    }
    auto batch = *next;
    // A null batch marks the end of the stream.
    if (!batch) break;
    // Every batch must carry the stream's schema.
    EXPECT_TRUE(batch->schema()->Equals(*table.schema));
    // Each batch's size is recorded, so tests can check how rows were split.
    table.batch_rows.push_back(batch->num_rows());
    for (std::int64_t r = 0; r < batch->num_rows(); ++r) {
      Row row;
      for (int c = 0; c < batch->num_columns(); ++c) row.push_back(value_text(*batch->column(c), r));
      table.rows.push_back(std::move(row));
    }
  }
  return table;
}

// The live threads of this process named `name`.
inline int threads_named(const std::string& name) {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  // Returns -1 when /proc/self/task cannot be opened.
  if (dir == nullptr) return -1;
  while (dirent* entry = ::readdir(dir)) {
    // Skips the "." and ".." entries.
    if (entry->d_name[0] == '.') continue;
    // A task's comm file holds that thread's name.
    std::ifstream comm(fmt::format("/proc/self/task/{}/comm", entry->d_name));
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  ::closedir(dir);
  return count;
}

// Waits up to ten seconds for the decode threads to end; true when none is left.
inline bool decode_threads_end() {
  // 1000 tries 10 ms apart make the ten seconds; a -1 from threads_named never equals 0, so
  // without /proc this returns false after the full wait.
  for (int i = 0; i < 1000; ++i) {
    if (threads_named("xlsx-decode") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace qv_zederud::ruzezivadev2::format::excel::testing
