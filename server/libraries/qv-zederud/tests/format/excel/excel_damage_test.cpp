// Damaged and hostile workbooks: each ends in a clear error, never a crash, a
// hang or unbounded memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "format/excel/excel_support.h"
#include "ruzezivadev2/format/excel/reader.h"

namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

using namespace testing;

// A real workbook, used whole, cut in half and with bytes flipped.
constexpr const char* kSheets = "format/excel/fixtures/sheets.xlsx";

// The error of decoding sheet 1, or of reading its stream; "" when none.
std::string failure(const std::string& path) {
  auto stream = decode(path, format::ExcelOptions{1, true}, 100);
  if (!stream.ok()) return stream.error().message();
  // `collect` drains the stream into a `Table`, and an error met mid-stream lands in `t.error`
  // rather than in the stream's status, so both are checked.
  Table t = collect(std::move(stream).value());
  return t.error.value_or("");
}

// The bytes go to disk unchanged, so the reader sees exactly this damage.
std::string failure_of_bytes(const std::string& bytes) {
  TempDir dir;
  write_file(dir.file("book.xlsx"), bytes);
  return failure(dir.file("book.xlsx"));
}

// `write_zip` builds a well-formed archive, so only the parts' content is damaged.
std::string failure_of_parts(const Parts& parts) {
  TempDir dir;
  write_zip(dir.file("book.xlsx"), parts);
  return failure(dir.file("book.xlsx"));
}

TEST(ExcelDamage, FilesThatAreNoWorkbook) {
  const std::string not_zip = "excel: the file is not a zip archive, or it is cut short";
  // Plain text, an empty file and the first half of a real workbook all give one message, so an
  // archive cut short is not told apart from no archive at all.
  EXPECT_EQ(failure_of_bytes("hello, world"), not_zip);
  EXPECT_EQ(failure_of_bytes(""), not_zip);
  std::string whole = read_file(kSheets);
  EXPECT_EQ(failure_of_bytes(whole.substr(0, whole.size() / 2)), not_zip);
  EXPECT_EQ(failure_of_parts({{"notes.txt", "hello"}}),
            "excel: the archive holds no workbook part 'xl/workbook.xml'; is it an xlsx file?");

  // `one_sheet` builds a complete one-sheet workbook; erasing the sheet part leaves the workbook
  // naming a part the archive lacks.
  Parts missing_sheet = one_sheet("");
  missing_sheet.erase("xl/worksheets/sheet1.xml");
  EXPECT_EQ(failure_of_parts(missing_sheet), "excel: the archive has no part 'xl/worksheets/sheet1.xml'");

  Parts broken_book = one_sheet("");
  broken_book["xl/workbook.xml"] = "<workbook><sheets><sheet name='a'></workbook>";
  // `rfind` at position 0 returns 0 exactly when the message starts with this prefix, which leaves
  // the column and the parser's detail unchecked.
  EXPECT_EQ(failure_of_parts(broken_book).rfind("excel: malformed XML in part 'xl/workbook.xml' at line 1", 0), 0u);
}

// Writes the value least significant byte first: 4096 becomes 00 10 00 00.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// An OLE compound file of 512-byte sectors whose directory holds the root and
// `entries` (storages when their name starts with '/', streams otherwise, all
// empty), four to a sector: the header, one sector of the allocation table,
// then the directory's sectors, chained in order or, with `loop`, the last
// back to itself.
std::string compound_file(const std::vector<std::string>& entries, bool loop = false) {
  // The three allocation-table markers: free sector, end of a chain, and a sector of the table
  // itself.
  constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFat = 0xFFFFFFFD;
  // The root plus the entries, four per sector, rounded up: five entries give six names and
  // (6+3)/4 = 2 sectors, and no entries give 1.
  const std::size_t directory_sectors = (entries.size() + 1 + 3) / 4;
  // The header, one table sector and the directory sectors, all zero-filled so that any field left
  // unset reads as zero.
  std::string bytes(512 * (2 + directory_sectors), '\0');
  std::memcpy(bytes.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  bytes[24] = 0x3E, bytes[26] = 3, bytes[28] = '\xFE', bytes[29] = '\xFF', bytes[30] = 9, bytes[32] = 6;
  put_u32(bytes, 44, 1);  // one sector of the allocation table
  put_u32(bytes, 48, 1);  // the directory's first sector
  put_u32(bytes, 56, 4096);
  put_u32(bytes, 60, kEnd);
  put_u32(bytes, 68, kEnd);
  // Only the header's first slot for table sectors is used, and it names sector 0.
  for (std::size_t i = 0; i < 109; ++i) put_u32(bytes, 76 + 4 * i, i == 0 ? 0 : kFree);
  // Sector 0 starts right after the 512-byte header; every table slot starts free before sector 0
  // is marked as the table.
  const std::size_t fat = 512;
  for (std::size_t i = 0; i < 128; ++i) put_u32(bytes, fat + 4 * i, kFree);
  put_u32(bytes, fat, kFat);
  // Directory sectors are numbered from 1, and each points to the next. With two sectors and
  // `loop`, slot 1 holds 2 and slot 2 holds 2 again instead of the end marker.
  for (std::size_t d = 0; d < directory_sectors; ++d) {
    const auto sector = static_cast<std::uint32_t>(1 + d);
    put_u32(bytes, fat + 4 * sector, d + 1 < directory_sectors ? sector + 1 : loop ? sector : kEnd);
  }
  std::vector<std::string> names{"Root Entry"};
  names.insert(names.end(), entries.begin(), entries.end());
  for (std::size_t e = 0; e < names.size(); ++e) {
    // Entry e starts 128·e bytes into sector 1, so the root is at 1024 and the fifth name begins
    // sector 2 at 1536.
    const std::size_t at = 1024 + 128 * e;
    const bool storage = names[e].starts_with('/');
    const std::string name = storage ? names[e].substr(1) : names[e];
    // Each character fills the low byte of a two-byte unit, and the high bytes stay zero from the
    // fill.
    for (std::size_t i = 0; i < name.size(); ++i) bytes[at + 2 * i] = name[i];
    // The length counts bytes including a two-byte terminator, so "Book" gives 10.
    bytes[at + 64] = static_cast<char>(2 * (name.size() + 1));
    // The type byte is 5 for the root, 1 for a storage and 2 for a stream.
    bytes[at + 66] = e == 0 ? 5 : storage ? 1 : 2;
    for (std::size_t link : {68, 72, 76}) put_u32(bytes, at + link, kFree);
    put_u32(bytes, at + 116, kEnd);
  }
  return bytes;
}

// What a file that is not a zip archive holds is named: a password-protected
// workbook (an OLE compound file holding the encrypted package), an Excel
// 97-2003 workbook (a compound file holding its Workbook, or for Excel 5 its
// Book, stream), another compound file; and an Excel binary workbook, a zip
// archive whose workbook part is not XML.
TEST(ExcelDamage, WorkbooksOfOtherFormatsAreNamed) {
  const std::string encrypted =
      "excel: the file is an encrypted workbook (an OLE compound file holding an encrypted package, not a zip "
      "archive) and cannot be read: save it without a password as an xlsx workbook";
  const std::string xls =
      "excel: the file is an Excel 97-2003 workbook (.xls, an OLE compound file, not a zip archive), which is not "
      "read: save it as an xlsx workbook";
  const std::string other = "excel: the file is an OLE compound file (not a zip archive) that holds no workbook";
  const std::string damaged = "excel: the file is an OLE compound file (not a zip archive) whose directory is damaged";
  // Only the header is left, so the directory sector it names is not in the file.
  std::string header_only = compound_file({}).substr(0, 512);
  // Six names need two directory sectors, so the encrypted case must follow the chain to reach
  // "EncryptedPackage" in sector 2. "EncryptedPackage" alone, without the other encryption
  // streams, counts as some other compound file.
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"encrypted, its directory in two sectors",
       compound_file({"/\x06"
                      "DataSpaces",
                      "Version", "Primary", "EncryptionInfo", "EncryptedPackage"}),
       encrypted},
      {"xls",
       compound_file({"Workbook",
                      "\x05"
                      "SummaryInformation"}),
       xls},
      {"Excel 5", compound_file({"Book"}), xls},
      {"a document", compound_file({"WordDocument", "1Table"}), other},
      {"half an encrypted package", compound_file({"EncryptedPackage"}), other},
      {"the header alone", header_only, damaged},
      {"a directory chained in a loop", compound_file({"A", "B", "C", "D", "Workbook"}, true), damaged},
  };
  // In the looping case "Workbook" sits in the self-chained second sector, and the result is
  // "damaged" rather than the xls message, so a chain that loops is not read as a directory.
  for (const auto& c : cases) EXPECT_EQ(failure_of_bytes(c.bytes), c.error) << c.what;

  // The relationships point the main document at `xl/workbook.bin`, whose few bytes are not XML,
  // and the message quotes that part.
  const Parts xlsb{
      {"_rels/.rels",
       fmt::format(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                   R"(<Relationship Id="rId1" Type="{}/officeDocument" Target="xl/workbook.bin"/>)"
                   R"(</Relationships>)",
                   kRel)},
      {"xl/workbook.bin", std::string("\x83\x01\x00\x80\x01", 5)},
  };
  EXPECT_EQ(failure_of_parts(xlsb),
            "excel: the file is an Excel binary workbook (.xlsb: its workbook part is 'xl/workbook.bin'), which is not "
            "read: save it as an xlsx workbook");
}

// Each sheet comes with exactly one shared string, so index 0 is the only valid one and both 1 and
// -1 report a count of 1. XFD1 is a valid reference but lies past the 4096 columns read, which
// gives its own message. 1e999 overflows and is refused like any other text that is not a number.
TEST(ExcelDamage, BadCells) {
  struct Case {
    const char* what;
    std::string rows;
    std::string error;
  } cases[] = {
      {"shared string index out of range", R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)",
       "excel: cell A1 refers to shared string '1', but the workbook has 1"},
      {"negative shared string index", R"(<row r="1"><c r="A1" t="s"><v>-1</v></c></row>)",
       "excel: cell A1 refers to shared string '-1', but the workbook has 1"},
      {"column past XFD", R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)", "excel: cell reference 'XFE1' is not valid"},
      {"row 0", R"(<row r="1"><c r="A0"><v>1</v></c></row>)", "excel: cell reference 'A0' is not valid"},
      {"row past the last", R"(<row r="1"><c r="A1048577"><v>1</v></c></row>)",
       "excel: cell reference 'A1048577' is not valid"},
      {"reference without a row", R"(<row r="1"><c r="AB"><v>1</v></c></row>)",
       "excel: cell reference 'AB' is not valid"},
      {"row number 0", R"(<row r="0"><c><v>1</v></c></row>)", "excel: row number '0' is not valid"},
      {"a column too many", R"(<row r="1"><c r="A1"><v>1</v></c><c r="XFD1"><v>1</v></c></row>)",
       "excel: sheet 'Sheet1' has a cell in column 16384 (XFD1); at most 4096 columns are read"},
      {"not a number", R"(<row r="1"><c r="A1"><v>12abc</v></c></row>)",
       "excel: cell A1 holds '12abc', which is not a number"},
      {"infinite number", R"(<row r="1"><c r="A1"><v>1e999</v></c></row>)",
       "excel: cell A1 holds '1e999', which is not a number"},
      {"not a boolean", R"(<row r="1"><c r="A1" t="b"><v>2</v></c></row>)",
       "excel: cell A1 holds '2', which is not a boolean"},
      {"unknown type", R"(<row r="1"><c r="B1" t="z"><v>2</v></c></row>)", "excel: cell B1 has the unknown type 'z'"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of_parts(one_sheet(c.rows, "<si><t>only</t></si>")), c.error) << c.what;
}

TEST(ExcelDamage, SixteenThousandColumns) {
  // Every column Excel allows, written without references.
  std::string row = "<row>";
  // Cells without a reference take successive columns, so the 4097th cell lands in FAO, and the
  // error names it long before the 16384th.
  for (int i = 0; i < 16384; ++i) row += "<c><v>1</v></c>";
  EXPECT_EQ(failure_of_parts(one_sheet(row + "</row>")),
            "excel: sheet 'Sheet1' has a cell in column 4097 (FAO1); at most 4096 columns are read");

  // The widest sheet read: a stray cell at the last column allowed.
  TempDir dir;
  // FAN is column 4096, the last one read, so A1 plus FAN1 yields 4096 fields, and the row's last
  // value is FAN1's 2.
  write_zip(dir.file("wide.xlsx"), one_sheet(R"(<row r="1"><c r="A1"><v>1</v></c><c r="FAN1"><v>2</v></c></row>)"));
  auto stream = decode(dir.file("wide.xlsx"), format::ExcelOptions{1, false}, 8192);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  Table t = collect(std::move(stream).value());
  EXPECT_EQ(t.schema->num_fields(), 4096);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0].back(), "2");
}

// The reported column is where the parser met the fault. A sheet cut at 120 bytes ends inside a
// token. The entity case is refused for its document type declaration alone, whatever its entities
// would expand to.
TEST(ExcelDamage, MalformedXml) {
  struct Case {
    const char* what;
    std::string sheet;
    std::string error;
  } cases[] = {
      {"mismatched tag", sheet_xml(R"(<row r="1"><c r="A1"><v>1</c></row>)"),
       "excel: malformed XML in part 'xl/worksheets/sheet1.xml' at line 1, column 153: mismatched tag"},
      {"cut short", sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)").substr(0, 120),
       "excel: malformed XML in part 'xl/worksheets/sheet1.xml' at line 1, column 115: unclosed token"},
      {"not XML", "PK\x03\x04 binary",
       "excel: malformed XML in part 'xl/worksheets/sheet1.xml' at line 1, column 2: "
       "not well-formed (invalid token)"},
      {"entity expansion",
       R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;">]>)"
       R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>&b;</t></is></c></row></sheetData></worksheet>)",
       "excel: part 'xl/worksheets/sheet1.xml' declares a document type, which workbooks never do"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of_parts(workbook_parts({{"Sheet1", c.sheet}})), c.error) << c.what;
}

// Decodes sheet 1 of a workbook opened under `limits`.
std::string failure_under(const std::string& path, const Limits& limits) {
  // Opening the file, opening the workbook under `limits` and decoding can each fail, and the
  // first failure's message is returned.
  auto source = open_file_source(path);
  if (!source.ok()) return source.error().message();
  auto workbook = Workbook::open(std::move(source).value(), limits);
  if (!workbook.ok()) return workbook.error().message();
  auto stream = decode(std::move(workbook).value(), format::ExcelOptions{1, true}, 100);
  if (!stream.ok()) return stream.error().message();
  return collect(std::move(stream).value()).error.value_or("");
}

// Sets the uncompressed size that both zip headers of `name` declare.
void declare_size(std::string& zip, const std::string& name, std::uint32_t size) {
  // Scans every occurrence of the signature and compares the record's name, so only records of
  // `name` get the new 32-bit size.
  auto patch = [&](const char* signature, std::size_t name_length_at, std::size_t name_at, std::size_t size_at) {
    for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
      std::uint16_t length;
      std::memcpy(&length, zip.data() + at + name_length_at, 2);
      if (zip.compare(at + name_at, length, name) == 0) std::memcpy(zip.data() + at + size_at, &size, 4);
    }
  };
  // Both headers are patched so that they agree on the size.
  patch("PK\x01\x02", 28, 46, 24);  // central directory
  patch("PK\x03\x04", 26, 30, 22);  // local header
}

TEST(ExcelDamage, PartsInflatingPastTheirBound) {
  TempDir dir;
  auto path = dir.file("bomb.xlsx");
  std::string rows;
  // 2000 rows make the sheet part many times larger than 10000 bytes.
  for (int i = 1; i <= 2000; ++i) rows += fmt::format(R"(<row r="{0}"><c r="A{0}"><v>{0}</v></c></row>)", i);
  write_zip(path, one_sheet(rows, "<si><t>" + std::string(5000, 's') + "</t></si>"));
  std::size_t sheet_size = sheet_xml(rows).size();

  Limits small;
  small.worksheet_part = 10000;
  // The message quotes the part's whole inflated size, computed here with `sheet_xml` over the
  // same rows.
  EXPECT_EQ(failure_under(path, small),
            fmt::format("excel: part 'xl/worksheets/sheet1.xml' inflates to {} bytes, more than the 10000 allowed",
                        sheet_size));
  small = Limits{};
  small.shared_strings_part = 1000;
  // Only the prefix is checked because the shared strings part's exact size is not computed here.
  EXPECT_EQ(failure_under(path, small).rfind("excel: part 'xl/sharedStrings.xml' inflates to ", 0), 0u);
  small = Limits{};
  // One byte under the 5000-character entry, which is shared string 0.
  small.cell_text = 4999;
  EXPECT_EQ(failure_under(path, small), "excel: shared string 0 holds a text longer than the 4999 bytes allowed");

  // One attribute past the parser's memory bound; a long text is fine.
  TempDir tags;
  // A 3 MB attribute exceeds the 1 MB parser bound while a 3 MB text of the same length passes, so
  // only tags count against the bound.
  std::string tag = R"(<row r="1"><c r="A1" x=")" + std::string(3'000'000, 'x') + R"("><v>1</v></c></row>)";
  std::string text =
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + std::string(3'000'000, 't') + "</t></is></c></row>";
  write_zip(tags.file("tag.xlsx"), one_sheet(tag));
  write_zip(tags.file("text.xlsx"), one_sheet(text));
  small = Limits{};
  small.parser_memory = 1'000'000;
  EXPECT_EQ(failure_under(tags.file("tag.xlsx"), small),
            "excel: part 'xl/worksheets/sheet1.xml' holds a tag too large for the 1000000-byte XML parser bound");
  EXPECT_EQ(failure_under(tags.file("text.xlsx"), small), "");

  // A part whose headers understate its size stops at the size declared and
  // fails its checksum.
  std::string zip = read_file(path);
  // The declared 5000 bytes are under the 10000 bound, so the size check passes. Reading then
  // stops at 5000 bytes, and the cut data fails the checksum.
  declare_size(zip, "xl/worksheets/sheet1.xml", 5000);
  write_file(path, zip);
  small = Limits{};
  small.worksheet_part = 10000;
  EXPECT_EQ(failure_under(path, small), "excel: part 'xl/worksheets/sheet1.xml' fails its checksum");
}

TEST(ExcelDamage, SharedStringsAreBoundedByEntries) {
  // Empty entries take no text, yet each one is held.
  TempDir dir;
  // Three empty entries, with the cell referring to the third, index 2.
  write_zip(dir.file("empty.xlsx"), one_sheet(R"(<row r="1"><c r="A1" t="s"><v>2</v></c></row>)", "<si/><si/><si/>"));
  Limits small;
  small.shared_strings = 2;
  EXPECT_EQ(failure_under(dir.file("empty.xlsx"), small),
            "excel: the shared strings hold more than the 2 entries allowed");
  // With room for all three entries the same workbook reads cleanly, so the bound counts entries
  // and not text.
  small.shared_strings = 3;
  EXPECT_EQ(failure_under(dir.file("empty.xlsx"), small), "");
}

// Declares `size` for `name` the zip64 way: the 32-bit placeholder in both
// headers, the size itself in a zip64 field of the directory record (as
// Python's zipfile, and so openpyxl, writes parts past 2 GiB).
void declare_zip64_size(std::string& zip, const std::string& name, std::uint64_t size) {
  const auto u16 = [&](std::size_t at) {
    std::uint16_t value;
    std::memcpy(&value, zip.data() + at, 2);
    return value;
  };
  // Both headers first get the 32-bit placeholder that defers to the zip64 field.
  declare_size(zip, name, 0xffffffff);
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 1)) {
    // Only the directory record of `name` gets the field; other records are skipped.
    if (zip.compare(at + 46, u16(at + 28), name) != 0) continue;
    // The field's four-byte header followed by the size's eight bytes, twelve bytes in all.
    std::string field("\x01\x00\x08\x00", 4);
    field.append(reinterpret_cast<const char*>(&size), 8);
    // The field goes after the name and after any extra field the record already has, so existing
    // fields keep their place.
    zip.insert(at + 46 + u16(at + 28) + u16(at + 30), field);
    // The record's extra-field length grows by the same twelve bytes.
    const auto extra = static_cast<std::uint16_t>(u16(at + 30) + field.size());
    std::memcpy(zip.data() + at + 30, &extra, 2);
    // The inserted bytes lie inside the central directory, so the end record's directory size must
    // grow by twelve too; the directory's start offset is unchanged.
    const std::size_t end = zip.rfind("PK\x05\x06");
    std::uint32_t directory;
    std::memcpy(&directory, zip.data() + end + 12, 4);
    directory += static_cast<std::uint32_t>(field.size());
    std::memcpy(zip.data() + end + 12, &directory, 4);
    // Only the first matching record is changed.
    return;
  }
}

TEST(ExcelDamage, Zip64SizesAreTakenFromTheirField) {
  TempDir dir;
  const std::string rows = R"(<row r="1"><c r="A1"><v>7</v></c></row>)";
  write_zip(dir.file("plain.xlsx"), one_sheet(rows, "<si><t>a</t></si>"));
  const std::string plain = read_file(dir.file("plain.xlsx"));
  struct Case {
    std::string part;
    std::uint64_t size;
    std::string error;
  } cases[] = {
      {"xl/worksheets/sheet1.xml", sheet_xml(rows).size(), ""},
      {"xl/worksheets/sheet1.xml", std::uint64_t{5} << 30,
       "excel: part 'xl/worksheets/sheet1.xml' inflates to 5368709120 bytes, more than the 4294967296 allowed"},
      {"xl/sharedStrings.xml", std::uint64_t{2} << 30,
       "excel: part 'xl/sharedStrings.xml' inflates to 2147483648 bytes, more than the 1073741824 allowed"},
  };
  for (const Case& c : cases) {
    std::string zip = plain;
    declare_zip64_size(zip, c.part, c.size);
    write_file(dir.file("zip64.xlsx"), zip);
    EXPECT_EQ(failure_under(dir.file("zip64.xlsx"), Limits{}), c.error) << c.part << " " << c.size;
  }
}

TEST(ExcelDamage, RandomDamageEndsInRowsOrAnError) {
  // Cuts and flipped bytes all through a real workbook: each read ends, with
  // rows or with an error, and leaves no thread behind.
  std::string whole = read_file(kSheets);
  // Every 61st offset is tried, and the first cut, at 0, gives an empty file.
  for (std::size_t at = 0; at < whole.size(); at += 61) {
    std::string flipped = whole;
    // XOR with 0x5A changes exactly one byte at each offset.
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
    // The messages are ignored: each call only has to return.
    failure_of_bytes(flipped);
    failure_of_bytes(whole.substr(0, at));
  }
  // After all the reads, no decoding thread may still be running.
  EXPECT_TRUE(decode_threads_end());
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::excel
