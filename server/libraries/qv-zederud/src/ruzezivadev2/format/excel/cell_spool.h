#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_common/files.h"
#include "qv_zederud/error.h"
#include "ruzezivadev2/format/excel/xlsx.h"

// The cells of a worksheet kept in a compact form, so that a second pass over
// them need not inflate and parse the sheet again.
namespace qv_zederud::ruzezivadev2::format::excel {

// Memory of the cells kept between the passes: about 10 bytes per number and
// 5 plus the text per inline text, so a few million cells.
inline constexpr std::size_t kKeptCellBytes = std::size_t{64} << 20;

// Where the cells wait between the passes.
struct CellKeeping {
  std::size_t memory = kKeptCellBytes;  // bytes of cells held in memory
  // Past them the cells go on into an unnamed working file in this folder
  // (the staging folder when empty), which vanishes when closed, whatever
  // ends the process; without a usable folder the sheet is read again.
  std::filesystem::path spill_folder;
  bool spill = true;
};

class CellSpool {
 public:
  explicit CellSpool(CellKeeping keeping) : keeping_(std::move(keeping)) {}

  // Keeps the cell, whose texts are copied, except a shared text: it points
  // into the workbook, which must outlive the spool. When the cells can be
  // neither held nor spilled, the spool lets go of everything and keeps
  // nothing more.
  void keep(const Cell& cell);
  // Whether every cell given is kept.
  bool complete() const { return !overflowed_; }

  // Gives the kept cells to `sink` in the order they came, freeing them as it
  // goes; the first error of the sink or of the working file ends it. Only
  // for a complete spool.
  Status drain(CellSink& sink);

 private:
  friend class ChunkReader;

  void write(const void* data, std::size_t size);
  bool start_spill();
  bool spill(const char* chunk);
  void release();

  CellKeeping keeping_;
  std::size_t size_ = 0;
  bool overflowed_ = false;
  std::vector<std::unique_ptr<char[]>> chunks_;  // after the spilled ones
  std::size_t used_ = 0;                         // bytes used of the last chunk
  std::optional<qv_common::files::UniqueFd> file_;
  std::size_t spilled_chunks_ = 0;
  bool spill_failed_ = false;
  bool have_last_ = false;
  std::uint32_t last_row_ = 0;
  std::uint32_t last_col_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format::excel
