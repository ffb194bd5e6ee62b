#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/excel/archive.h"

// A streaming reader of xlsx workbooks: the sheet list, shared strings and
// number formats are read when the workbook opens; a worksheet's cells are
// streamed in document order and never held together.
namespace qv_zederud::ruzezivadev2::format::excel {

// What a workbook may make us hold or inflate. Every bound that is passed
// fails with `Excel`.
struct Limits {
  // Inflated size of one worksheet part. Worksheets are streamed, so this
  // bounds time, not memory; 4 GiB is about a million rows of fifty numbers.
  std::uint64_t worksheet_part = std::uint64_t{4} << 30;
  // Inflated size of the shared-strings part, whose texts are all held.
  std::uint64_t shared_strings_part = std::uint64_t{1} << 30;
  // Entries of the shared-strings table. Each one is held with its offset as
  // well as its text, so that a part of empty entries (five bytes of `<si/>`
  // each) would otherwise take more memory than its size.
  std::size_t shared_strings = std::size_t{1} << 24;
  // Inflated size of every other part read (workbook, relationships, styles).
  std::uint64_t other_part = std::uint64_t{64} << 20;
  // Bytes of one cell's text (Excel itself stops at 32,767 characters).
  std::size_t cell_text = std::size_t{16} << 20;
  // Memory of the XML parser of one part: its input buffer and the tag being
  // read (a tag never needs much; text between tags is passed on in pieces).
  std::size_t parser_memory = std::size_t{64} << 20;
};

// The largest cell reference is XFD1048576.
inline constexpr std::uint32_t kSheetColumns = 16384;
inline constexpr std::uint32_t kSheetRows = 1048576;

enum class SheetKind : std::uint8_t { WorkSheet, DialogSheet, MacroSheet, ChartSheet };
std::string_view kind_name(SheetKind kind);

// One entry of the workbook's sheet list, in workbook order.
struct Sheet {
  std::string name;
  // Absent when the workbook does not say what the sheet is.
  std::optional<SheetKind> kind;
  // The archive part holding the sheet; empty when its relationship is missing.
  std::string part;
};

enum class CellKind : std::uint8_t {
  Empty,       // a cell element without a value
  Integer,     // a number written without fraction or exponent that fits 64 bits
  Float,       // any other number
  Text,        // an inline string or a formula's text result
  SharedText,  // an entry of the shared-strings table
  Boolean,
  DateTime,     // a number whose format shows a date, a time or a duration
  IsoDateTime,  // a date cell holding ISO 8601 date-time text
  IsoDuration,  // a date cell holding ISO 8601 duration text
  Error,        // an error code such as "#N/A"
};

// One cell as the reader yields it. Views stay valid only during the call
// that receives the cell.
struct Cell {
  std::uint32_t row = 0;  // 0-based
  std::uint32_t col = 0;  // 0-based
  CellKind kind = CellKind::Empty;
  bool boolean = false;
  bool duration = false;  // DateTime: elapsed time rather than a point in time
  bool date1904 = false;  // DateTime: serial numbers count from 1904-01-01
  std::int64_t integer = 0;
  double number = 0;      // Float, and the serial number of DateTime
  std::string_view text;  // Text, SharedText, IsoDateTime, IsoDuration, Error
};

// Receives the cells of a worksheet in document order (rows ascending in any
// well-formed sheet). An error ends the read and is returned by it.
class CellSink {
 public:
  virtual ~CellSink() = default;
  // The column count of the sheet's declared dimension, when it has one; it
  // comes before any cell and is only a hint.
  virtual void dimension(std::uint32_t columns) { (void)columns; }
  virtual Status cell(const Cell& cell) = 0;
};

class Workbook {
 public:
  // Reads the sheet list, the date system, the number formats and the shared
  // strings. Anything that is not a readable workbook fails with `Excel`.
  static Result<Workbook> open(std::unique_ptr<transporter::RandomAccessReader> source, const Limits& limits = {});

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // Every sheet, hidden and chart sheets included.
  const std::vector<Sheet>& sheets() const;
  bool date1904() const;

  // Streams the cells of a worksheet into `sink`. Reads may repeat.
  Status read_cells(const Sheet& sheet, CellSink& sink);

 private:
  struct State;
  explicit Workbook(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// How a number format shows a number: as a plain number, as a date or time of
// day, or as elapsed time ("[h]:mm:ss").
enum class FormatClass : std::uint8_t { Number, DateTime, Duration };
FormatClass builtin_format_class(std::uint32_t id);
FormatClass format_class(std::string_view code);

// "A1"-style text of a 0-based position.
std::string cell_name(std::uint32_t row, std::uint32_t col);

}  // namespace qv_zederud::ruzezivadev2::format::excel
